// Prop-firm accounts: the core's verdict against the configured rules, with
// the certainty of every figure, and the versioned rule-set editor.
import { useMemo, useState, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { AlertTriangle, Check, HelpCircle, X } from 'lucide-react';
import { isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { errorMessage } from '../../commands/ipc';
import { PageErrorBoundary } from '../../chart/PageErrorBoundary';
import { formatDate, formatDay, formatDecimal, formatMoney, formatWhole, NONE } from '../../format';
import { Meter, MiniTable } from '../../ui/analysisKit';
import { Button, Callout, Card, EmptyState, ErrorState, PageHeader, Skeleton } from '../../ui/basic';
import { Checkbox, Field, SegmentedControl, SelectInput, TextArea, TextInput } from '../../ui/form';
import { Modal, Tooltip } from '../../ui/overlay';
import { toast } from '../../ui/toast';
import { KpiCard, MetricInfoTip, SignedAmount, StatGrid } from '../../ui/values';
import { dayText, startOfCalendarDay } from '../../view/zone';
import { useViewContext } from '../../view/store';
import '../analytics/analytics.css';
import { prT, type PrT } from './dict';
import { applyTemplate, BASES, chipOf, todayCheck, formOf, limitText, MAX_TYPES, observedMin, PHASES, ruleSetOf, STATUSES, TEMPLATES, validate, verdictPill, type PropRuleSet, type RuleForm, type TemplateId } from './model';

interface RuleCheck {
  id: string;
  labelIt: string;
  configured: boolean;
  limit: string | null;
  value: string | null;
  ok: boolean | null;
  certainty: string;
  noteIt: string | null;
}
interface DailyDay {
  day: string;
  reference: string | null;
  limit: string | null;
  floor: string | null;
  minEquity: string | null;
  minBalance: string | null;
  maxLoss: string | null;
  usagePct: string | null;
  breached: boolean | null;
}
interface Evaluation {
  rulesVersion: number;
  currency: string;
  balance: string | null;
  balanceCertainty: string;
  currentValue: string | null;
  currentValueCertainty: string;
  equityTime: number | null;
  profit: string | null;
  openTrades: number;
  netCash: string;
  traderShare: string | null;
  profitTarget: RuleCheck;
  profitTargetProgressPct: string | null;
  dailyLoss: RuleCheck;
  dailyLossDays: DailyDay[];
  maxLoss: RuleCheck;
  maxLossFloor: string | null;
  maxLossDistance: string | null;
  maxLossLocked?: boolean;
  dailyLossDistance?: string | null;
  tradingDays: RuleCheck;
  tradingDaysCompleted: number;
  consistency: RuleCheck;
  positionSize: RuleCheck;
  customRules: string[];
  verdict: { status: string; certainty: string; summaryIt: string; missingIt: string[]; declaredStatus: string };
  notesIt: string[];
}
interface Entry {
  account: { id: string; name: string; nominalCapital: string | null; baseCurrency: string; createdAt: number };
  rules: PropRuleSet | null;
  versions: number;
  evaluation: Evaluation | null;
}

export function CertaintyBadge({ c }: { c: string }) {
  const t = prT.use();
  const k = c === 'verified' || c === 'estimated' ? c : 'unknown';
  const icon = k === 'verified' ? <Check size={12} aria-hidden="true" /> : k === 'estimated' ? <AlertTriangle size={12} aria-hidden="true" /> : <HelpCircle size={12} aria-hidden="true" />;
  return (
    <Tooltip content={t(`cert.tip.${k}`)}>
      <span className={`k-pr-cert k-pr-cert--${k}`} tabIndex={0} data-certainty={k}>
        {icon} {t(`cert.${k}`)}
      </span>
    </Tooltip>
  );
}

function MeterCard({ title, c, children }: { title: string; c: RuleCheck; children: ReactNode }) {
  return (
    <Card
      title={
        <>
          {title}
          <MetricInfoTip id={c.id} extra={c.noteIt ?? undefined} />
        </>
      }
      actions={c.configured ? <Chip c={c} /> : undefined}
    >
      <div data-meter={c.id}>{children}</div>
    </Card>
  );
}

/** The rule meters; money in the rules' currency. */
function Meters({ ev, ccy }: { ev: Evaluation; ccy: string }) {
  const t = prT.use();
  const off = <p className="secondary">{t('checks.off')}</p>;
  const money = (v: string | null | undefined) => formatMoney(v ?? null, ccy);
  const today = ev.dailyLossDays[ev.dailyLossDays.length - 1];
  const dailyShown = ev.dailyLoss.configured && ev.dailyLossDistance !== null && ev.dailyLossDistance !== undefined && today !== undefined;
  const used = ev.maxLossDistance === null || ev.maxLoss.limit === null ? null : Math.max(0, Number(ev.maxLoss.limit) - Number(ev.maxLossDistance));
  const pct = (v: string | null) => (v === null ? NONE : `${formatDecimal(v, { decimals: 1 })} %`);
  return (
    <div className="k-pr-meters">
      <MeterCard title={t('m.target')} c={ev.profitTarget}>
        {ev.profitTarget.configured ? (
          <>
            <Meter ariaLabel={t('m.target')} value={Math.max(Number(ev.profit ?? 0), 0)} max={Number(ev.profitTarget.limit)} warn={2} crit={2} valueLabel={t('m.target.value', { p: formatMoney(ev.profit, ccy, { signed: true }), t: money(ev.profitTarget.limit) })} />
            {ev.profitTargetProgressPct !== null && <p className="secondary">{t('m.target.progress', { pct: formatDecimal(ev.profitTargetProgressPct, { decimals: 1 }) })}</p>}
          </>
        ) : (
          off
        )}
      </MeterCard>
      <MeterCard title={t('m.daily')} c={todayCheck(ev.dailyLoss, dailyShown ? today : undefined)}>
        {dailyShown ? (
          <>
            <Meter ariaLabel={t('m.daily')} value={Number(today.maxLoss ?? 0)} max={Number(today.limit)} valueLabel={t('m.daily.value', { u: money(today.maxLoss), l: money(today.limit) })} />
            <p className="k-pr-meterline" data-daily-floor={today.floor ?? ''} data-daily-distance={ev.dailyLossDistance ?? ''}>
              {t('m.daily.floor', { f: money(today.floor), d: money(ev.dailyLossDistance) })}
            </p>
          </>
        ) : (
          <p className="secondary">{t('m.daily.na')}</p>
        )}
      </MeterCard>
      <MeterCard title={t('m.max')} c={ev.maxLoss}>
        {ev.maxLoss.configured ? (
          <>
            <Meter ariaLabel={t('m.max')} value={used} max={Number(ev.maxLoss.limit)} valueLabel={used === null ? NONE : t('m.daily.value', { u: formatMoney(String(Math.round(used * 100) / 100), ccy), l: money(ev.maxLoss.limit) })} />
            <p className="k-pr-meterline" data-max-locked={ev.maxLossLocked ? '1' : undefined}>
              {ev.maxLossFloor === null ? NONE : t('m.max.floor', { f: money(ev.maxLossFloor), d: money(ev.maxLossDistance) })}
              {ev.maxLossLocked && ` · ${t('m.max.locked')}`}
            </p>
          </>
        ) : (
          off
        )}
      </MeterCard>
      <MeterCard title={t('m.days')} c={ev.tradingDays}>
        {ev.tradingDays.configured && ev.tradingDays.limit !== null ? (
          <Meter ariaLabel={t('m.days')} value={ev.tradingDaysCompleted} max={Number(ev.tradingDays.limit)} warn={2} crit={2} valueLabel={t('m.days.value', { c: ev.tradingDaysCompleted, r: ev.tradingDays.limit })} />
        ) : (
          <p className="secondary" data-days-noreq>
            {t('m.days.noReq', { c: ev.tradingDaysCompleted })}
          </p>
        )}
      </MeterCard>
      {ev.consistency.configured && (
        <MeterCard title={t('m.consistency')} c={ev.consistency}>
          <Meter
            ariaLabel={t('m.consistency')}
            value={ev.consistency.value === null ? null : Number(ev.consistency.value)}
            max={Number(ev.consistency.limit)}
            valueLabel={ev.consistency.value === null ? NONE : `${pct(ev.consistency.value)} / ${pct(ev.consistency.limit)}`}
          />
          {ev.consistency.noteIt && <p className="secondary">{ev.consistency.noteIt}</p>}
        </MeterCard>
      )}
    </div>
  );
}

function Chip({ c }: { c: RuleCheck }) {
  const t = prT.use();
  const chip = chipOf(c);
  const icon = chip.tone === 'good' ? <Check size={12} aria-hidden="true" /> : chip.tone === 'bad' ? <X size={12} aria-hidden="true" /> : chip.tone === 'neutral' ? <HelpCircle size={12} aria-hidden="true" /> : null;
  return (
    <span className={`k-pr-chip k-pr-chip--${chip.tone}`}>
      {icon} {t(chip.key)}
    </span>
  );
}

function checkText(c: RuleCheck, v: string | null, ccy: string): string {
  if (v === null) return NONE;
  if (c.id === 'prop_trading_days') return formatWhole(Number(v));
  if (c.id === 'prop_consistency') return `${formatDecimal(v, { decimals: 1 })} %`;
  if (c.id === 'prop_max_position_size') return formatDecimal(v, { decimals: 2, trim: true });
  return formatMoney(v, ccy);
}

function Editor({ entry, onClose }: { entry: Entry; onClose: () => void }) {
  const t = prT.use();
  const view = useViewContext();
  const qc = useQueryClient();
  const dayOf = (ms: number) => dayText(ms, view.timezone);
  const [form, setForm] = useState<RuleForm>(() => formOf(entry.rules, entry.account, dayOf(Date.now()), dayOf));
  const [tpl, setTpl] = useState<TemplateId | ''>('');
  const [tried, setTried] = useState(false);
  const errors = validate(form);
  const ok = Object.keys(errors).length === 0;
  const save = useMutation({
    mutationFn: () => {
      const [y, m, d] = form.validFrom.split('-').map(Number);
      return analysis.savePropRules<PropRuleSet>(ruleSetOf(form, entry.account.id, startOfCalendarDay(y, m, d, view.timezone)));
    },
    onSuccess: (r) => {
      toast.success(t('ed.saved', { v: r.version }));
      void qc.invalidateQueries({ queryKey: ['prop_overview'] });
      void qc.invalidateQueries({ queryKey: ['prop_rule_versions', entry.account.id] });
      onClose();
    },
    onError: (e) => toast.error(e),
  });
  const err = (k: keyof typeof errors) => (tried && errors[k] ? t(errors[k]!) : undefined);
  const text = (k: keyof RuleForm, label: string, extra: { placeholder?: string; hint?: string; upper?: boolean } = {}) => (
    <Field label={label} hint={extra.hint}>
      <TextInput value={String(form[k])} placeholder={extra.placeholder} onChange={(e) => setForm({ ...form, [k]: extra.upper ? e.target.value.toUpperCase().slice(0, 8) : e.target.value })} />
    </Field>
  );
  const pair = (a: 'targetAmount' | 'dailyAmount' | 'maxAmount', p: 'targetPct' | 'dailyPct' | 'maxPct', label: string, e: 'target' | 'daily' | 'max') => (
    <Field label={label} error={err(e)}>
      <div className="k-an-row">
        <TextInput aria-label={`${label} — ${t('ed.amount')}`} placeholder={t('ed.amount')} value={form[a]} onChange={(ev) => setForm({ ...form, [a]: ev.target.value })} invalid={!!err(e)} />
        <span className="secondary">{t('ed.or')}</span>
        <TextInput aria-label={`${label} — ${t('ed.percent')}`} placeholder={t('ed.percent')} value={form[p]} onChange={(ev) => setForm({ ...form, [p]: ev.target.value })} invalid={!!err(e)} />
      </div>
    </Field>
  );
  const select = (k: keyof RuleForm, label: string, values: string[], prefix: string) => (
    <Field label={label}>
      <SelectInput aria-label={label} value={String(form[k])} onChange={(v) => setForm({ ...form, [k]: v })} options={values.map((v) => ({ value: v, label: t(`${prefix}${v}`) }))} />
    </Field>
  );
  return (
    <Modal
      open
      wide
      onClose={onClose}
      title={t('ed.title', { name: entry.account.name })}
      footer={
        <>
          <Button onClick={onClose}>{t('cancel')}</Button>
          <Button
            variant="primary"
            loading={save.isPending}
            onClick={() => {
              setTried(true);
              if (ok) save.mutate();
            }}
          >
            {t('ed.save')}
          </Button>
        </>
      }
    >
      <div className="k-pr-editor" data-rule-editor>
        <Callout kind="info">{t('ed.newVersion', { v: entry.versions + 1 })}</Callout>
        <Field label={t('ed.template')}>
          <SelectInput
            aria-label={t('ed.template')}
            value={tpl}
            onChange={(v) => {
              setTpl(v as TemplateId | '');
              if (v) setForm(applyTemplate(form, v as TemplateId));
            }}
            options={[{ value: '', label: t('ed.template.none') }, ...(Object.keys(TEMPLATES) as TemplateId[]).map((k) => ({ value: k, label: t(`tpl.${k}`) }))]}
          />
        </Field>
        {tpl && <Callout kind="warning">{t('ed.template.note')}</Callout>}
        <div className="k-pr-grid">
          <Field label={t('ed.firm')} error={err('firmName')}>
            <TextInput value={form.firmName} onChange={(e) => setForm({ ...form, firmName: e.target.value })} invalid={!!err('firmName')} />
          </Field>
          {text('program', t('ed.program'))}
          {select('phase', t('ed.phase'), PHASES, 'phase.')}
          {select('challengeStatus', t('ed.status'), STATUSES, 'declared.')}
          <Field label={t('ed.nominal')} error={err('nominalCapital')}>
            <TextInput value={form.nominalCapital} onChange={(e) => setForm({ ...form, nominalCapital: e.target.value })} invalid={!!err('nominalCapital')} />
          </Field>
          {text('currency', t('ed.currency'), { upper: true })}
          <Field label={t('ed.validFrom')} hint={t('ed.validFrom.hint')} error={err('validFrom')}>
            <TextInput type="date" value={form.validFrom} onChange={(e) => setForm({ ...form, validFrom: e.target.value })} />
          </Field>
        </div>
        <div className="k-pr-grid">
          {pair('targetAmount', 'targetPct', t('ed.target'), 'target')}
          {pair('dailyAmount', 'dailyPct', t('ed.daily'), 'daily')}
          {select('dailyBasis', t('ed.dailyBasis'), BASES, 'ed.basis.')}
          {text('resetTz', t('ed.resetTz'))}
          <Field label={t('ed.resetTime')} error={err('resetTime')}>
            <TextInput value={form.resetTime} onChange={(e) => setForm({ ...form, resetTime: e.target.value })} invalid={!!err('resetTime')} />
          </Field>
          {pair('maxAmount', 'maxPct', t('ed.max'), 'max')}
          {select('maxType', t('ed.maxType'), MAX_TYPES, 'ed.maxType.')}
          <Checkbox checked={form.lock} onChange={(v) => setForm({ ...form, lock: v })} label={t('ed.lock')} />
        </div>
        <div className="k-pr-grid">
          <Field label={t('ed.minDays')} error={err('minDays')}>
            <TextInput value={form.minDays} onChange={(e) => setForm({ ...form, minDays: e.target.value })} />
          </Field>
          <Field label={t('ed.consistency')} error={err('consistency')}>
            <TextInput value={form.consistency} onChange={(e) => setForm({ ...form, consistency: e.target.value })} />
          </Field>
          <Field label={t('ed.maxPos')} error={err('maxPos')}>
            <TextInput value={form.maxPos} onChange={(e) => setForm({ ...form, maxPos: e.target.value })} />
          </Field>
          <Field label={t('ed.split')} error={err('split')}>
            <TextInput value={form.split} onChange={(e) => setForm({ ...form, split: e.target.value })} />
          </Field>
        </div>
        <Field label={t('ed.custom')}>
          <TextArea rows={3} value={form.custom} onChange={(e) => setForm({ ...form, custom: e.target.value })} />
        </Field>
        <Field label={t('ed.notes')}>
          <TextArea rows={2} value={form.notes} onChange={(e) => setForm({ ...form, notes: e.target.value })} />
        </Field>
      </div>
    </Modal>
  );
}

function History({ accountId, t, tz }: { accountId: string; t: PrT; tz: string }) {
  const q = useQuery({ queryKey: ['prop_rule_versions', accountId], queryFn: () => analysis.propRuleVersions<PropRuleSet[]>(accountId), enabled: isDesktop() });
  const pct = (v: string) => `${formatDecimal(v, { decimals: 2, trim: true })} %`;
  const money = (v: string, ccy: string) => formatMoney(v, ccy);
  return (
    <Card title={t('hist.title')}>
      {q.isError ? (
        <ErrorState error={q.error} />
      ) : !q.data ? (
        <Skeleton height={120} />
      ) : (
        <MiniTable
          label={t('hist.title')}
          columns={[{ label: t('hist.version') }, { label: t('hist.from') }, { label: t('hist.firm') }, { label: t('hist.phase') }, { label: t('hist.target') }, { label: t('hist.daily') }, { label: t('hist.max') }, { label: t('hist.days') }, { label: t('hist.split') }]}
          rows={[...q.data]
            .sort((a, b) => b.version - a.version)
            .map((r) => [
              <span key="v" data-version={r.version}>{`v${r.version}`}</span>,
              formatDate(r.validFrom, tz),
              r.program ? `${r.firmName} · ${r.program}` : r.firmName,
              t(`phase.${r.phase}`),
              limitText(r.profitTarget, r.currency, money, pct),
              limitText(r.dailyLossLimit, r.currency, money, pct),
              `${limitText(r.maxLossLimit, r.currency, money, pct)} · ${t(`ed.maxType.${r.maxLossType}`)}`,
              r.minTradingDays === null ? NONE : String(r.minTradingDays),
              r.profitSplitPct === null ? NONE : pct(r.profitSplitPct),
            ])}
        />
      )}
    </Card>
  );
}

function AccountView({ e }: { e: Entry }) {
  const t = prT.use();
  const view = useViewContext();
  const [editing, setEditing] = useState(false);
  const ev = e.evaluation;
  const ccy = e.rules?.currency ?? e.account.baseCurrency;
  const checks = ev ? [ev.profitTarget, ev.dailyLoss, ev.maxLoss, ev.tradingDays, ev.consistency, ev.positionSize] : [];
  const pill = ev ? verdictPill(ev.verdict.status, ev.verdict.certainty) : null;
  return (
    <div className="k-an-tab" data-prop-account={e.account.id}>
      <Card>
        <div className="k-an-row">
          <div>
            <h2 className="k-pr-name">{e.account.name}</h2>
            {e.rules ? (
              <p>
                <strong>{e.rules.firmName}</strong>
                {e.rules.program && ` · ${e.rules.program}`} · {t(`phase.${e.rules.phase}`)} <span className="secondary">· v{e.rules.version}</span>
              </p>
            ) : (
              <p className="secondary">{t('acc.noRules')}</p>
            )}
          </div>
          <div style={{ marginLeft: 'auto' }} className="k-an-row">
            <KpiCard small label={t('acc.nominal')} metricId="prop_nominal_capital" value={formatMoney(e.rules?.nominalCapital ?? e.account.nominalCapital, ccy)} meta={t('acc.notOwned')} />
            <Button variant="primary" onClick={() => setEditing(true)}>
              {e.rules ? t('acc.editRules') : t('acc.configure')}
            </Button>
            {e.versions > 0 && <span className="secondary">{t('acc.versions', { n: e.versions })}</span>}
          </div>
        </div>
      </Card>
      {!e.rules && (
        <Callout kind="info" title={t('acc.noRules')}>
          {t('acc.noRules.hint')}
        </Callout>
      )}
      {ev && pill && (
        <>
          <Callout
            kind={ev.verdict.status === 'failed' ? 'critical' : ev.verdict.certainty === 'verified' ? 'info' : 'warning'}
            title={
              <span className="k-an-row">
                <span className={`k-pr-pill k-pr-pill--${pill.tone}${ev.verdict.certainty !== 'verified' ? ' k-pr-pill--dashed' : ''}`} data-verdict={ev.verdict.status}>
                  {pill.estimated ? `${t('cert.estimated')}: ` : ''}
                  {t(pill.key)}
                </span>
                <CertaintyBadge c={ev.verdict.certainty} />
              </span>
            }
          >
            <p>{ev.verdict.summaryIt}</p>
            <p className="secondary">{t('verdict.declared', { s: t(`declared.${ev.verdict.declaredStatus}`) })}</p>
            {ev.verdict.missingIt.length > 0 && (
              <>
                <p>{t('verdict.missing')}</p>
                <ul>
                  {ev.verdict.missingIt.map((m) => (
                    <li key={m}>{m}</li>
                  ))}
                </ul>
              </>
            )}
          </Callout>
          <div className="k-pr-kpis">
          <StatGrid minWidth={170}>
            <KpiCard label={t('kpi.balance')} value={formatMoney(ev.balance, ccy)} meta={<CertaintyBadge c={ev.balanceCertainty} />} />
            <KpiCard label={t('kpi.current')} value={formatMoney(ev.currentValue, ccy)} meta={<CertaintyBadge c={ev.currentValueCertainty} />} />
            <KpiCard label={t('kpi.profit')} value={<SignedAmount value={ev.profit} currency={ccy} />} meta={ev.openTrades > 0 ? t('kpi.openTrades', { n: ev.openTrades }) : undefined} />
            <KpiCard label={t('kpi.netCash')} metricId="prop_net_cash" tooltip={t('kpi.netCash.tip')} value={<SignedAmount value={ev.netCash} currency={ccy} />} />
            <KpiCard label={t('kpi.share')} tooltip={t('kpi.share.tip')} value={formatMoney(ev.traderShare, ccy)} />
          </StatGrid>
          </div>
          <Meters ev={ev} ccy={ccy} />
          <Card title={t('checks.title')}>
            <MiniTable
              label={t('checks.title')}
              columns={[{ label: t('checks.rule') }, { label: t('checks.limit'), right: true }, { label: t('checks.value'), right: true }, { label: t('checks.result') }, { label: t('checks.certainty') }, { label: t('checks.note') }]}
              rows={checks.map((c) => [t(`rule.${c.id}`), checkText(c, c.limit, ccy), checkText(c, c.value, ccy), <Chip key="c" c={c} />, c.configured ? <CertaintyBadge key="b" c={c.certainty} /> : '', c.noteIt ?? ''])}
            />
          </Card>
          <Card title={t('daily.title')} subtitle={t('daily.sub')}>
            {ev.dailyLossDays.length === 0 ? (
              <p className="secondary">{t('daily.none')}</p>
            ) : (
              <MiniTable
                label={t('daily.title')}
                maxHeight={360}
                columns={[{ label: t('daily.day') }, { label: t('daily.ref'), right: true }, { label: t('daily.limit'), right: true }, { label: t('daily.floor'), right: true }, { label: t('daily.min'), right: true }, { label: t('daily.loss'), right: true }, { label: t('daily.usage'), right: true }, { label: t('daily.breach') }]}
                rows={[...ev.dailyLossDays].reverse().map((d) => [
                  formatDay(d.day),
                  formatMoney(d.reference, ccy),
                  formatMoney(d.limit, ccy),
                  formatMoney(d.floor, ccy),
                  <span key="m" data-day-min={observedMin(d) ?? undefined}>
                    {formatMoney(observedMin(d), ccy)}
                  </span>,
                  d.maxLoss !== null && Number(d.maxLoss) > 0 ? <span key="l" className="neg">{`−${formatMoney(d.maxLoss, ccy)}`}</span> : formatMoney(d.maxLoss, ccy),
                  d.usagePct === null ? NONE : `${formatDecimal(d.usagePct, { decimals: 1 })} %`,
                  d.breached === null ? t('daily.unknown') : d.breached ? t('daily.yes') : t('daily.no'),
                ])}
              />
            )}
          </Card>
        </>
      )}
      {e.rules && (
        <div className="k-an-main">
          <History accountId={e.account.id} t={t} tz={view.timezone} />
          <Card title={t('custom.title')}>
            {(ev?.customRules.length ? ev.customRules : e.rules.customRules).length === 0 ? (
              <p className="secondary">{t('custom.none')}</p>
            ) : (
              <ul>
                {(ev?.customRules.length ? ev.customRules : e.rules.customRules).map((r) => (
                  <li key={r}>
                    <HelpCircle size={12} aria-hidden="true" /> {r}
                  </li>
                ))}
              </ul>
            )}
          </Card>
        </div>
      )}
      {ev && ev.notesIt.length > 0 && (
        <Callout kind="info">
          <ul>
            {ev.notesIt.map((n) => (
              <li key={n}>{n}</li>
            ))}
          </ul>
        </Callout>
      )}
      {editing && <Editor entry={e} onClose={() => setEditing(false)} />}
    </div>
  );
}

function PropBody() {
  const t = prT.use();
  const view = useViewContext();
  const q = useQuery({ queryKey: ['prop_overview', view], queryFn: () => analysis.propOverview<Entry[]>(view), enabled: isDesktop() });
  const [sel, setSel] = useState<string | null>(null);
  const list = useMemo(() => q.data ?? [], [q.data]);
  const cur = list.find((e) => e.account.id === sel) ?? list[0];
  return (
    <div className="e-page k-an k-pr" data-page="prop">
      <PageHeader
        title={t('title')}
        subtitle={t('subtitle')}
        actions={list.length >= 2 ? <SegmentedControl label={t('title')} value={cur?.account.id ?? ''} onChange={setSel} options={list.map((e) => ({ value: e.account.id, label: e.account.name }))} /> : undefined}
      />
      {q.isError && <ErrorState error={q.error} onRetry={() => void q.refetch()} />}
      {!q.data && !q.isError && <Skeleton height={240} />}
      {q.data && list.length === 0 && (
        <Card>
          <EmptyState title={t('empty.title')} hint={t('empty.hint')} />
        </Card>
      )}
      {cur && <AccountView key={cur.account.id} e={cur} />}
      {q.data && cur?.evaluation && <span hidden data-prop-ready={cur.evaluation.rulesVersion} />}
    </div>
  );
}

export default function Page() {
  return (
    <PageErrorBoundary fallback={(e) => <Callout kind="critical">{errorMessage(e)}</Callout>}>
      <PropBody />
    </PageErrorBoundary>
  );
}
