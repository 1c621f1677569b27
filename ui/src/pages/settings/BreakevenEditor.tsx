// The breakeven rule editor: it edits and checks the three fields; storing
// the rule (and refusing one with flags) is left to its users.
import { useId } from 'react';
import { makeT } from '../../i18n/lang';
import { SelectInput, TextInput } from '../../ui/form';
import { checkRule, type BreakevenMode, type BreakevenRule } from './logic';

export { DEFAULT_RULE, checkRule, canonicalRule, parsesDecimal } from './logic';

const pairs = {
  breakeven: ['Regola di pareggio (break-even)', 'Breakeven rule'],
  breakevenHint: [
    "Quando un'operazione chiusa conta come pareggio. Vale per tutti i conti che non hanno una regola propria; ogni trade si può correggere a mano dalla sua scheda. Cambiarla ricalcola tutte le operazioni.",
    'When a closed trade counts as breakeven. Applies to every account without a rule of its own; any trade can be corrected by hand from its sheet. Changing it recomputes every trade.',
  ],
  beMode: ['Tipo di regola', 'Rule type'],
  beModeGross: ['Solo costi (uscita al prezzo di entrata)', 'Costs only (exit at the entry price)'],
  beModeNet: ['P&L netto entro una soglia', 'Net P&L within a threshold'],
  beModeR: ['Multiplo di R entro una soglia', 'R multiple within a threshold'],
  beR: ['Soglia in R', 'Threshold in R'],
  beAmount: ['Soglia in valuta', 'Threshold in currency'],
  beFallback: ['senza stop: ±', 'no stop: ±'],
  beCurrencyOfTrade: ['nella valuta del trade', "in the trade's currency"],
  beExplainGross: [
    "Pareggio se il P&L lordo è entro la soglia: il prezzo è tornato all'entrata e hai pagato solo commissioni, swap o funding (tipico dello stop spostato a pareggio).",
    'Breakeven when the gross P&L is within the threshold: price came back to the entry and you only paid commissions, swap or funding (typical of a stop moved to breakeven).',
  ],
  beExplainNet: ['Pareggio se il P&L netto, costi inclusi, è entro la soglia.', 'Breakeven when the net P&L, costs included, is within the threshold.'],
  beExplainR: [
    'Pareggio se il risultato è entro la soglia in R. Le operazioni senza stop loss iniziale usano la soglia in valuta sul netto.',
    'Breakeven when the result is within the threshold in R. Trades without an initial stop loss use the currency threshold on the net.',
  ],
  breakevenInvalid: ['Inserisci un numero maggiore o uguale a zero.', 'Enter a number greater than or equal to zero.'],
  beInvalidR: ['La soglia in R deve essere un numero tra 0 e 1.', 'The R threshold must be a number between 0 and 1.'],
} as const satisfies Record<string, readonly [string, string]>;

type K = keyof typeof pairs;
const it = {} as Record<K, string>;
const en = {} as Record<K, string>;
for (const k of Object.keys(pairs) as K[]) {
  it[k] = pairs[k][0];
  en[k] = pairs[k][1];
}
export const beT = makeT<K>({ it, en });

export function BreakevenRuleEditor({ value, onChange, currency }: { value: BreakevenRule; onChange: (r: BreakevenRule) => void; currency?: string | null }) {
  const t = beT.use();
  const id = useId();
  const flags = checkRule(value);
  const explain = value.mode === 'gross' ? t('beExplainGross') : value.mode === 'net' ? t('beExplainNet') : t('beExplainR');
  return (
    <div className="k-be" data-be-editor>
      <SelectInput
        aria-label={t('beMode')}
        value={value.mode}
        onChange={(m) => onChange({ ...value, mode: m as BreakevenMode })}
        options={[
          { value: 'gross', label: t('beModeGross') },
          { value: 'net', label: t('beModeNet') },
          { value: 'r', label: t('beModeR') },
        ]}
      />
      {value.mode === 'r' && (
        <span className="k-be__row">
          ±
          <TextInput id={`${id}-r`} aria-label={t('beR')} inputMode="decimal" className="k-be__num" invalid={flags.breakevenR} value={value.r} onChange={(e) => onChange({ ...value, r: e.target.value })} />R
        </span>
      )}
      <span className="k-be__row">
        {value.mode === 'r' ? t('beFallback') : '±'}
        <TextInput aria-label={t('beAmount')} inputMode="decimal" className="k-be__num" invalid={flags.breakevenAmount} value={value.amount} onChange={(e) => onChange({ ...value, amount: e.target.value })} />
        <span className="secondary">{currency || t('beCurrencyOfTrade')}</span>
      </span>
      <p className="secondary k-be__explain">{explain}</p>
      {(flags.breakevenR || flags.breakevenAmount) && <p className="e-field__error">{flags.breakevenR ? t('beInvalidR') : t('breakevenInvalid')}</p>}
    </div>
  );
}
