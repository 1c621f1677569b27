import { beforeEach, describe, expect, it } from 'vitest';
import { setLocale } from '../format';
import { parsePairArrays } from '../../build/coreEnglish.mjs';
import { markets } from '../labels';
import { englishCoreText, localCoreText, withLocalCoreTexts } from './coreTexts';

beforeEach(() => setLocale('it'));

describe('core texts in the page language', () => {
  it.each([
    // whole texts and templates of the core's table, values kept
    ['Valuta di quotazione non nota', 'Quote currency not known'],
    ['Challenge in corso', 'Challenge in progress'],
    ['Regola non soddisfatta: Perdita massima, Regola di consistenza', 'Rule not met: Maximum loss, Consistency rule'],
    ['Copertura: 3 di 10 operazioni con stop loss iniziale (33,3%)', 'Coverage: 3 of 10 trades with an initial stop loss (33.3%)'],
    ['Tasso di cambio EUR/USD non disponibile al 2024-03-01', 'Exchange rate EUR/USD not available on 01/03/2024'],
    ['Tasso di cambio EUR/USD non disponibile', 'Exchange rate EUR/USD not available'],
    ['Giorno migliore 2024-04-12: 2077.88', 'Best day 12/04/2024: 2,077.88'],
    [
      'Le operazioni sono considerate indipendenti e identicamente distribuite (nessuna dipendenza tra risultati consecutivi).',
      'The trades are taken as independent and identically distributed (no dependence between consecutive results).',
    ],
    // insight cards, their group labels translated inside
    ['Risultati migliori per orario: aperte tra le 09:00 e le 09:59', 'Better results by hour: opened between 09:00 and 09:59'],
    [
      'Nelle operazioni aperte di lunedì il P&L medio per trade è +12,50 $ contro −3,10 $ nel resto (40 vs 1.200 trade). La differenza è statisticamente significativa.',
      'In the trades opened on Monday the average P&L per trade is +12.50 $ against −3.10 $ in the rest (40 vs 1,200 trades). The difference is statistically significant.',
    ],
    ['Strategia "Breakout": expectancy positiva', 'Strategy "Breakout": positive expectancy'],
    ['Win rate in calo negli ultimi 30 trade', 'Win rate falling over the last 30 trades'],
    // security log lines
    ['importazione #12 annullata', 'import #12 undone'],
    ['modalità demo attivata (dati sintetici)', 'demo mode turned on (synthetic data)'],
    ['backup cifrato creato: kavro-2024.kvb (verifica NON superata)', 'encrypted backup created: kavro-2024.kvb (check NOT passed)'],
    // a text the core has no English for stays, its numbers in English form
    ['Mio setup 1.234,5', 'Mio setup 1,234.5'],
  ])('en: %s', (it_, en) => {
    setLocale('en');
    expect(localCoreText(it_, 'en')).toBe(en);
  });

  it.each([
    ['Giorno migliore 2024-04-12: 2077.88', 'Giorno migliore 12/04/2024: 2.077,88'],
    ['Limite superato il 2024-04-12', 'Limite superato il 12/04/2024'],
    ['Perdita −1.234,56 (12,5%)', 'Perdita −1.234,56 (12,5%)'],
    ['Valore -0.5 e 484.0', 'Valore −0,5 e 484,0'],
    // an Italian thousand, a version, a time stamp and a word stay as written
    ['1.234 operazioni', '1.234 operazioni'],
    ['Kavro 1.2.3', 'Kavro 1.2.3'],
    ['alle 2024-04-12T10:00:00Z', 'alle 2024-04-12T10:00:00Z'],
    ['file v2.5b', 'file v2.5b'],
  ])('it: %s', (raw, want) => {
    expect(localCoreText(raw, 'it')).toBe(want);
  });

  it('translates only the core texts of an answer, in every nesting', () => {
    setLocale('en');
    const v = withLocalCoreTexts(
      {
        verdict: { summaryIt: 'Challenge in corso', missingIt: ['Perdita massima'], status: 'in_progress' },
        rules: [{ labelIt: 'Perdita massima', name: 'Perdita massima' }],
        lines: [{ note: 'Saldo non fornito dal provider per questo conto', name: 'Saldo non fornito dal provider per questo conto' }],
        day: '2024-04-12',
      },
      'en',
    );
    expect(v).toEqual({
      verdict: { summaryIt: 'Challenge in progress', missingIt: ['Maximum loss'], status: 'in_progress' },
      rules: [{ labelIt: 'Maximum loss', name: 'Perdita massima' }],
      lines: [{ note: 'Balance not provided by the provider for this account', name: 'Saldo non fornito dal provider per questo conto' }],
      day: '2024-04-12',
    });
  });

  it('puts the exclusions, connectors, errors and answers the pages show in English', () => {
    for (const [it, en] of [
      ['1 operazione chiusa esclusa: tasso di cambio USD→GBP non disponibile', '1 closed trade excluded: exchange rate USD→GBP not available'],
      ['Alcune operazioni chiuse sono escluse: P&L non convertibile nella valuta di riferimento.', 'Some closed trades are excluded: P&L not convertible to the reference currency.'],
      ['MetaTrader 5 — report storico (HTML / Excel)', 'MetaTrader 5 — history report (HTML / Excel)'],
      ['finestra di dialogo non disponibile', 'dialog not available'],
      ['Welch t-test, correzione Benjamini–Hochberg', 'Welch t-test, Benjamini–Hochberg correction'],
      [
        'Costi totali (commissioni, funding, swap): 12,50 GBP su 642 operazioni chiuse (mese scorso · sessione: Londra).',
        'Total costs (commissions, funding, swap): 12,50 GBP over 642 closed trades (last month · session: London).',
      ],
      ['Qualità dei dati: parziale; 74 operazioni escluse per P&L non convertibile.', 'Data quality: partial; 74 trades excluded for a P&L that cannot be converted.'],
      // A template's plural after a count of 1, not after 11.
      ['P&L medio per trade: long x (1 trade), short y (11 trade).', 'Average P&L per trade: long x (1 trade), short y (11 trades).'],
      // Rankings, the fee saving and the strategies' trend, one strategy singular.
      [
        'Strumento con costi totali (commissioni, funding, swap) più alti: BTCUSDT (19,20 EUR — 9 operazioni; periodo selezionato).',
        'Instrument with the highest total costs (commissions, funding, swap): BTCUSDT (19,20 EUR — 9 trades; the selected period).',
      ],
      // A count said once; a figure's reason said once; a market as the pages name it.
      ['Di venerdì hai chiuso 1 operazione (periodo selezionato).', 'On Friday you closed 1 trade (the selected period).'],
      ['Hai chiuso 93 operazioni (mese scorso).', 'You closed 93 trades (last month).'],
      ['Strumento con più operazioni chiuse: BTCUSDT (42; mese scorso · solo long).', 'Instrument with the most closed trades: BTCUSDT (42; last month · longs only).'],
      [
        'Profit factor non calcolabile su questi dati (periodo selezionato · strumenti: aapl · solo long): nessuna perdita.',
        'Profit factor not computable on these data (the selected period · instruments: aapl · longs only): no losses.',
      ],
      ['Mercato con P&L netto più basso: Perpetui (−4,00 USD — 3 operazioni; anno corrente).', 'Market with the lowest Net P&L: Perpetuals (−4,00 USD — 3 trades; current year).'],
      ['1 strategia mostra un peggioramento statisticamente significativo: breakout (periodo selezionato).', 'A statistically significant deterioration in 1 strategy: breakout (the selected period).'],
      ['Campione ridotto (11 operazioni): il confronto ha bassa affidabilità statistica.', 'Small sample (11 trades): the comparison has a low statistical reliability.'],
    ]) expect(englishCoreText(it)).toBe(en);
    // A connector's name and an insight's test are core texts under their own field names.
    const v = { displayName: 'Interactive Brokers — file Flex XML', name: 'Conto', evidence: { test: 'Intervallo di Wilson 95%' } };
    withLocalCoreTexts(v, 'en');
    expect(v).toEqual({ displayName: 'Interactive Brokers — Flex XML file', name: 'Conto', evidence: { test: '95% Wilson interval' } });
    // An answer table's cells: a group's name and a figure in the page's language, a trader's own name as written.
    const table = () => ({ table: { columns: ['Giorno della settimana', 'P&L netto', 'Operazioni'],
      rows: [{ cells: ['domenica', '−1.733,17 USD', '99'], tradeKey: null }, { cells: ['Scalping su apertura', '+0,50 USD', '1'], tradeKey: null }] } });
    setLocale('en');
    const en = withLocalCoreTexts(table(), 'en');
    setLocale('it');
    expect(en.table.columns).toEqual(['Weekday', 'Net P&L', 'Trades']);
    expect(en.table.rows.map((r) => r.cells)).toEqual([['Sunday', '−1,733.17 USD', '99'], ['Scalping su apertura', '+0.50 USD', '1']]);
    expect(withLocalCoreTexts(table(), 'it')).toEqual(table());
    // A linking dialog's field labels, and only them: the field's key stays.
    const d = { credentialFields: [{ key: 'token', label: 'Token Flex Web Service', secret: true }, { key: 'apiKey', label: 'API key' }] };
    withLocalCoreTexts(d, 'en');
    expect(d.credentialFields).toEqual([{ key: 'token', label: 'Flex Web Service token', secret: true }, { key: 'apiKey', label: 'API key' }]);
  });

  it('names the markets in an answer as the pages do, in both languages', () => {
    for (const name of Object.values(markets)) expect(englishCoreText(name.it)).toBe(name.en);
  });

  it('gives back an unknown text unchanged', () => {
    expect(englishCoreText('Scalping mattutino')).toBe('Scalping mattutino');
  });
});

describe('reading the core table', () => {
  it('joins adjacent literals, reads escapes and skips comments with quotes', () => {
    const src = `
      constexpr Pair kNotes[] = {
          // a "quoted" note
          {"Uno "
           "due", "One "
           "two"},
          {"Non calcolabile senza perdite (\\"nessuna perdita\\")", "Not computable (\\"no losses\\")"},
      };
      constexpr Pair kTemplates[] = {
          {"Limite {}", "Limit {}"},
      };`;
    const t = parsePairArrays(src);
    expect(t.get('kNotes')).toEqual([
      ['Uno due', 'One two'],
      ['Non calcolabile senza perdite ("nessuna perdita")', 'Not computable ("no losses")'],
    ]);
    expect(t.get('kTemplates')).toEqual([['Limite {}', 'Limit {}']]);
  });

  it('refuses an entry that is not a pair', () => {
    expect(() => parsePairArrays('constexpr Pair kX[] = { {"a", "b", "c"} };')).toThrow(/3 texts/);
  });
});
