// Consolidated portfolio: all accounts of the view as one, with owned and
// prop capital kept apart.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { core, isDesktop } from '../../commands';
import { analysis } from '../../commands/analysis';
import { errorMessage } from '../../commands/ipc';
import { EChart } from '../../chart/EChart';
import { PageErrorBoundary } from '../../chart/PageErrorBoundary';
import { axisStyle, baseOption, seriesColor, useChartTheme } from '../../chart/theme';
import { escapeHtml, formatDay, formatDecimal, formatMoney, formatPercent, formatShare, formatWhole, sumTexts } from '../../format';
import { accountName, useAccounts } from '../../query/shared';
import { MiniTable } from '../../ui/analysisKit';
import { Callout, Card, EmptyState, ErrorState, PageHeader, Skeleton } from '../../ui/basic';
import { SegmentedControl } from '../../ui/form';
import { ChartCard, KpiCard, NotAvailable, QualityBadge, SignedAmount, StatGrid } from '../../ui/values';
import { pairDict } from '../../ui/pairDict';
import { useViewContext } from '../../view/store';
import '../analytics/analytics.css';
import type { Correlation } from '../analytics/model';
import { CorrelationCard } from '../analytics/Stats';
import type { Dashboard } from '../overview/types';
import { allocation, byNet, curveUnion, largestShare, type CurveAccount } from './model';

const pfT = pairDict({
  title: ['Consolidated Portfolio', 'Consolidated Portfolio'],
  subtitle: ["Tutti i conti selezionati in un'unica vista, nella valuta di riferimento. Capitale posseduto e capitale prop restano separati.", 'All selected accounts in one view, in the reference currency. Owned capital and prop capital stay separate.'],
  net: ['P&L netto consolidato', 'Consolidated net P&L'],
  'net.note': ['realizzato, operazioni chiuse', 'realised, closed trades'],
  unreal: ['P&L non realizzato', 'Unrealised P&L'],
  'unreal.none': ['nessuna posizione aperta o dato non fornito', 'no open positions or not provided'],
  'unreal.some': ['posizioni aperte, riportato dai provider', 'open positions, provider-reported'],
  fees: ['Costi totali', 'Total costs'],
  maxDd: ['Drawdown massimo del portafoglio', 'Portfolio max drawdown'],
  curDd: ['Drawdown attuale', 'Current drawdown'],
  'cap.title': ['Segregazione del capitale', 'Capital segregation'],
  'cap.sub': ['categorie diverse non vengono mai sommate tra loro', 'different categories are never added together'],
  'cap.owned': ['Capitale posseduto', 'Owned capital'],
  'cap.ownedNote': ['{n} {n|conto personale|conti personali}', '{n} {n|personal account|personal accounts}'],
  'cap.missing': ['Saldo non disponibile: {list}', 'Balance not available: {list}'],
  'cap.prop': ['Capitale nominale prop', 'Prop nominal capital'],
  'cap.propNote': ['{n} {n|conto prop|conti prop} · non è denaro tuo', '{n} {n|prop account|prop accounts} · not your money'],
  'cap.propEq': ['Equity attuale prop', 'Current prop equity'],
  'cap.propEqNote': ['valore dei conti prop presso la prop firm', 'value of the prop accounts at the prop firm'],
  'cap.flows': ['Flussi di cassa prop', 'Prop cash flows'],
  'cap.payouts': ['Payout ricevuti', 'Payouts received'],
  'cap.fees': ['Costi delle challenge', 'Challenge costs'],
  'cap.refunds': ['Rimborsi', 'Refunds'],
  'cap.netCash': ['Cassa netta prop', 'Net prop cash'],
  'cap.demo': ['{n} {n|conto demo escluso|conti demo esclusi} dal capitale', '{n} demo {n|account|accounts} excluded from capital'],
  'contrib.title': ['Performance e contributo per conto', 'Performance and contribution by account'],
  'contrib.info': ['Quota del P&L netto totale. Se i conti hanno segni opposti le quote possono superare il 100 %.', 'Share of the total net P&L. With opposite signs shares can exceed 100 %.'],
  empty: ['Nessuna operazione chiusa nel periodo.', 'No closed trades in the period.'],
  'col.account': ['Conto', 'Account'],
  'col.kind': ['Tipo', 'Kind'],
  'col.trades': ['Operazioni', 'Trades'],
  'col.net': ['P&L netto', 'Net P&L'],
  'col.fees': ['Costi', 'Costs'],
  'col.share': ['Quota', 'Share'],
  'kind.personal': ['Personale', 'Personal'],
  'kind.prop_challenge': ['Prop challenge', 'Prop challenge'],
  'kind.prop_funded': ['Prop finanziato', 'Prop funded'],
  'kind.demo': ['Demo', 'Demo'],
  'curves.title': ['P&L cumulato per conto', 'Cumulative P&L by account'],
  'curves.sub': ['stessa valuta e stesso asse; il colore segue il conto', 'same currency and axis; colour follows the account'],
  'curves.single': ['Asse unico', 'Single axis'],
  'curves.multi': ['Small multiples', 'Small multiples'],
  'dd.title': ['Drawdown del portafoglio', 'Portfolio drawdown'],
  'dd.sub': ['P&L giornaliero sommato di tutti i conti', 'daily P&L summed across accounts'],
  'alloc.title': ['Allocazione del capitale posseduto', 'Owned capital allocation'],
  'alloc.sub': ['saldo o equity più recenti dei conti personali', 'latest balance or equity of personal accounts'],
  'alloc.propNote': ["I conti prop non entrano nell'allocazione: il loro capitale è nozionale.", 'Prop accounts are not part of the allocation: their capital is nominal.'],
  'dd.col.date': ['Data', 'Date'],
  'dd.col.day': ['P&L del giorno', 'Day P&L'],
  'dd.col.cum': ['P&L cumulato', 'Cumulative P&L'],
  'dd.col.dd': ['Drawdown', 'Drawdown'],
  'alloc.none': ["Nessun conto personale con saldo disponibile: l'allocazione non è calcolabile.", 'No personal account with an available balance: allocation cannot be computed.'],
  'conc.title': ['Concentrazione del rischio', 'Risk concentration'],
  'conc.account': ['HHI per conto', 'HHI by account'],
  'conc.symbol': ['HHI per strumento', 'HHI by instrument'],
  'conc.top': ['Prima voce: {k} ({p} %)', 'Top item: {k} ({p} %)'],
  'exp.title': ['Esposizione aperta', 'Open exposure'],
  'exp.none': ['Nessuna posizione aperta riportata.', 'No open positions reported.'],
  'exp.notValued': ['Non valutabile', 'Not valued'],
});

interface Portfolio {
  currency: string;
  totalNet: string;
  totalFees: string;
  quality: string;
  notesIt: string[];
  contributions: { accountId: string; name: string; kind: string; trades: number; net: string; fees: string; sharePct: string | null; quality: string }[];
  capital: { currency: string; ownedCapital: string | null; ownedAccounts: number; ownedMissing: string[]; propNominalCapital: string; propAccounts: number; propPayouts: string; propChallengeFees: string; propRefunds: string; propNetCash: string; demoAccounts: number; quality: string; notesIt: string[] };
  drawdown: { maxDrawdown: string | null; maxDrawdownPct: string | null; currentDrawdown: string | null; curve: { date: string; pnl: string; cumulative: string; drawdown: string }[] };
  correlation: Correlation | null;
  exposure: { currency: string; positions: unknown[]; byAsset: { key: string; long: string; short: string; net: string }[]; missing?: { symbol: string; reasonIt: string }[]; quality: string; notesIt: string[] };
}
interface Curves {
  currency: string;
  accounts: (CurveAccount & { name: string; color: string | null; colorSlot: number })[];
}
interface Conc {
  hhiPnl: string | null;
  groups: { key: string; pnlSharePct: string | null }[];
}

function Body() {
  const t = pfT.use();
  const view = useViewContext();
  const th = useChartTheme();
  const accounts = useAccounts();
  const p = useQuery({ queryKey: ['portfolio', view], queryFn: () => analysis.portfolio<Portfolio>(view), enabled: isDesktop(), placeholderData: (x) => x });
  const d = useQuery({ queryKey: ['dashboard', view], queryFn: () => core.dashboard<Dashboard>(view), enabled: isDesktop() });
  const c = useQuery({ queryKey: ['account_curves', view], queryFn: () => analysis.accountCurves<Curves>(view), enabled: isDesktop() });
  const rk = useQuery({ queryKey: ['risk_report', view, null, null], queryFn: () => analysis.riskReport<{ concentrationAccount: Conc; concentrationSymbol: Conc }>(view, null, null), enabled: isDesktop() });
  const [multi, setMulti] = useState<'single' | 'multi'>('single');
  const r = p.data;
  const colourOf = (id: string, slot: number, own: string | null) => accounts.data?.find((a) => a.id === id)?.color ?? own ?? seriesColor(th, slot);

  const curveOpt = useMemo(() => {
    if (!c.data || c.data.accounts.length === 0) return null;
    const u = curveUnion(c.data.accounts);
    const accs = c.data.accounts;
    const n = multi === 'multi' ? accs.length : 1;
    const grids = Array.from({ length: n }, (_, i) => ({ left: 64, right: 16, top: 30 + (i * 240) / n, height: 240 / n - 24 }));
    return {
      ...baseOption(th),
      legend: { top: 0, textStyle: { color: th.text2 } },
      grid: grids,
      xAxis: grids.map((_, i) => ({ type: 'category', data: u.dates, gridIndex: i, ...axisStyle(th) })),
      yAxis: grids.map((_, i) => ({ type: 'value', gridIndex: i, ...axisStyle(th) })),
      series: accs.map((a, i) => ({ type: 'line', step: 'end', name: a.name, symbol: 'none', xAxisIndex: multi === 'multi' ? i : 0, yAxisIndex: multi === 'multi' ? i : 0, data: u.lines.get(a.accountId), lineStyle: { color: colourOf(a.accountId, a.colorSlot, a.color) }, itemStyle: { color: colourOf(a.accountId, a.colorSlot, a.color) } })),
      tooltip: { trigger: 'axis', valueFormatter: (v: number | null) => (v === null || v === undefined ? '—' : formatMoney(String(v), c.data.currency, { signed: true })) },
    };
    // colourOf reads the accounts list
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [c.data, th, multi, accounts.data]);

  const ddOpt = useMemo(() => {
    if (!r || r.drawdown.curve.length === 0) return null;
    return {
      ...baseOption(th),
      grid: { left: 64, right: 16, top: 16, bottom: 28 },
      xAxis: { type: 'category', data: r.drawdown.curve.map((x) => x.date), ...axisStyle(th) },
      yAxis: { type: 'value', max: 0, ...axisStyle(th) },
      series: [{ type: 'line', step: 'end', symbol: 'none', data: r.drawdown.curve.map((x) => -Number(x.drawdown)), lineStyle: { color: th.neg }, areaStyle: { color: th.neg, opacity: 0.12 } }],
      tooltip: {
        trigger: 'axis',
        formatter: (ps: { dataIndex: number }[]) => {
          const x = r.drawdown.curve[ps[0]?.dataIndex ?? 0];
          if (!x) return '';
          const row = (k: string, v: string) => `<div>${escapeHtml(k)}: ${escapeHtml(v)}</div>`;
          return `<b>${escapeHtml(formatDay(x.date))}</b>${row(t('dd.col.dd'), `−${formatMoney(x.drawdown, r.currency)}`)}${row(t('dd.col.cum'), formatMoney(x.cumulative, r.currency, { signed: true }))}${row(t('dd.col.day'), formatMoney(x.pnl, r.currency, { signed: true }))}`;
        },
      },
    };
  }, [r, th, t]);

  const alloc = d.data ? allocation(d.data.capital?.lines ?? []) : null;
  const stale = p.isPlaceholderData;
  const nameOf = (id: string) => accountName(accounts.data, id);
  const conc = (x: Conc | undefined, label: string, byAccount: boolean) => {
    const top = x ? largestShare(x.groups, byAccount ? nameOf : undefined) : null;
    return (
      <KpiCard
        small
        label={label}
        metricId="hhi"
        value={!x ? '…' : x.hhiPnl === null ? <NotAvailable short /> : formatWhole(Math.round(Number(x.hhiPnl)))}
        meta={top ? <span data-conc-top>{t('conc.top', { k: top.label, p: top.pnlSharePct === null ? '—' : formatDecimal(top.pnlSharePct, { decimals: 1 }) })}</span> : undefined}
      />
    );
  };

  return (
    <div className="e-page k-an" data-page="portfolio">
      <PageHeader title={t('title')} subtitle={t('subtitle')} />
      {p.isError && !r && <ErrorState error={p.error} onRetry={() => void p.refetch()} />}
      {!r && !p.isError && (
        <StatGrid minWidth={160}>
          {[0, 1, 2, 3, 4].map((i) => (
            <Skeleton key={i} height={92} />
          ))}
        </StatGrid>
      )}
      {r && (
        <div className={stale ? 'k-an-tab e-stale' : 'k-an-tab'} data-portfolio-ready>
          {r.notesIt.length > 0 && (
            <Callout kind="warning" title={<QualityBadge quality={r.quality} always />}>
              <ul>
                {r.notesIt.map((n) => (
                  <li key={n}>{n}</li>
                ))}
              </ul>
            </Callout>
          )}
          <StatGrid minWidth={170}>
            <KpiCard label={t('net')} metricId="net_pnl" value={<SignedAmount value={r.totalNet} currency={r.currency} />} meta={t('net.note')} quality={r.quality} />
            <KpiCard
              label={t('unreal')}
              value={!d.data ? '…' : d.data.capital?.unrealizedPnl == null ? <NotAvailable short /> : <SignedAmount value={d.data.capital.unrealizedPnl} currency={r.currency} />}
              meta={d.data?.capital?.unrealizedPnl == null ? t('unreal.none') : t('unreal.some')}
            />
            <KpiCard label={t('fees')} metricId="total_fees" value={formatMoney(r.totalFees, r.currency)} />
            <KpiCard label={t('maxDd')} metricId="portfolio_drawdown" value={formatMoney(r.drawdown.maxDrawdown, r.currency)} meta={r.drawdown.maxDrawdownPct ? formatPercent(r.drawdown.maxDrawdownPct, { decimals: 2, alreadyPercent: true }) : undefined} />
            <KpiCard label={t('curDd')} value={formatMoney(r.drawdown.currentDrawdown, r.currency)} />
          </StatGrid>
          <Card title={t('cap.title')} subtitle={t('cap.sub')}>
            <StatGrid minWidth={200}>
              <KpiCard
                small
                label={t('cap.owned')}
                metricId="owned_capital"
                value={r.capital.ownedCapital === null ? <NotAvailable /> : formatMoney(r.capital.ownedCapital, r.capital.currency)}
                meta={
                  <>
                    {t('cap.ownedNote', { n: r.capital.ownedAccounts + r.capital.ownedMissing.length })}
                    {r.capital.ownedMissing.length > 0 && <span className="warning"> · {t('cap.missing', { list: r.capital.ownedMissing.join(', ') })}</span>}
                  </>
                }
                quality={r.capital.quality}
                notes={r.capital.notesIt}
              />
              <KpiCard small label={t('cap.prop')} metricId="prop_nominal_capital" value={formatMoney(r.capital.propNominalCapital, r.capital.currency)} meta={t('cap.propNote', { n: r.capital.propAccounts })} />
              <KpiCard small label={t('cap.propEq')} value={!d.data ? '…' : d.data.capital?.propEquity == null ? <NotAvailable /> : formatMoney(d.data.capital.propEquity, r.capital.currency)} meta={t('cap.propEqNote')} />
              <div className="e-card__body">
                <strong>{t('cap.flows')}</strong>
                <div>
                  {t('cap.payouts')}: {formatMoney(r.capital.propPayouts, r.capital.currency)}
                </div>
                <div>
                  {t('cap.fees')}: {formatMoney(r.capital.propChallengeFees, r.capital.currency)}
                </div>
                <div>
                  {t('cap.refunds')}: {formatMoney(r.capital.propRefunds, r.capital.currency)}
                </div>
                <div>
                  <strong>
                    {t('cap.netCash')}: <SignedAmount value={r.capital.propNetCash} currency={r.capital.currency} />
                  </strong>
                </div>
              </div>
            </StatGrid>
            {r.capital.demoAccounts > 0 && <p className="secondary">{t('cap.demo', { n: r.capital.demoAccounts })}</p>}
          </Card>
          <ChartCard title={t('contrib.title')} metricId="account_contribution" info={t('contrib.info')}>
            {r.contributions.length === 0 ? (
              <EmptyState title={t('empty')} />
            ) : (
              <MiniTable
                label={t('contrib.title')}
                columns={[{ label: t('col.account') }, { label: t('col.kind') }, { label: t('col.trades'), right: true }, { label: t('col.net'), right: true }, { label: t('col.fees'), right: true }, { label: t('col.share'), right: true }]}
                rows={byNet(r.contributions).map((x) => [
                  x.name,
                  t(`kind.${x.kind}`),
                  formatWhole(x.trades),
                  <SignedAmount key="n" value={x.net} currency={r.currency} />,
                  formatMoney(x.fees, r.currency),
                  x.sharePct === null ? '—' : formatShare(x.net, shareWhole(r.contributions)),
                ])}
              />
            )}
          </ChartCard>
          <ChartCard
            title={t('curves.title')}
            subtitle={t('curves.sub')}
            stale={stale}
            actions={
              (c.data?.accounts.length ?? 0) > 1 ? (
                <SegmentedControl
                  label={t('curves.title')}
                  value={multi}
                  onChange={setMulti}
                  options={[
                    { value: 'single', label: t('curves.single') },
                    { value: 'multi', label: t('curves.multi') },
                  ]}
                />
              ) : undefined
            }
          >
            {c.isError ? <ErrorState error={c.error} /> : !c.data ? <Skeleton height={260} /> : curveOpt ? <EChart option={curveOpt} height={300} ariaLabel={t('curves.title')} /> : <EmptyState title={t('empty')} />}
          </ChartCard>
          <div className="k-an-2">
            <ChartCard
              title={t('dd.title')}
              subtitle={t('dd.sub')}
              metricId="portfolio_drawdown"
              table={() => (
                <MiniTable
                  label={t('dd.title')}
                  columns={[{ label: t('dd.col.date') }, { label: t('dd.col.day'), right: true }, { label: t('dd.col.cum'), right: true }, { label: t('dd.col.dd'), right: true }]}
                  rows={[...r.drawdown.curve]
                    .reverse()
                    .slice(0, 400)
                    .map((x) => [formatDay(x.date), <SignedAmount key="p" value={x.pnl} currency={r.currency} />, <SignedAmount key="c" value={x.cumulative} currency={r.currency} />, `−${formatMoney(x.drawdown, r.currency)}`])}
                />
              )}
            >
              {ddOpt ? <EChart option={ddOpt} height={220} ariaLabel={t('dd.title')} /> : <EmptyState title={t('empty')} />}
            </ChartCard>
            <Card title={t('alloc.title')} subtitle={t('alloc.sub')}>
              {alloc === null ? (
                <Skeleton height={220} />
              ) : alloc.length === 0 ? (
                <p className="secondary">{t('alloc.none')}</p>
              ) : (
                <div data-allocation>
                  <div className="k-pf-bar" role="img" aria-label={t('alloc.title')}>
                    {alloc.map((a, i) => (
                      <span key={a.accountId} style={{ width: `${Math.max(0.01, a.share)}%`, background: colourOf(a.accountId, i, null) }} />
                    ))}
                  </div>
                  <MiniTable label={t('alloc.title')} columns={[{ label: t('col.account') }, { label: t('cap.owned'), right: true }, { label: t('col.share'), right: true }]} rows={alloc.map((a) => [a.name, formatMoney(String(a.value), r.capital.currency), formatPercent(a.share, { decimals: 1, alreadyPercent: true })])} />
                </div>
              )}
              {r.capital.propAccounts > 0 && (
                <p className="secondary" data-alloc-prop-note>
                  {t('alloc.propNote')}
                </p>
              )}
            </Card>
          </div>
          <CorrelationCard c={r.correlation} />
          <div className="k-an-2">
            <Card title={t('exp.title')}>
              {r.exposure.positions.length === 0 && (r.exposure.missing ?? []).length === 0 ? (
                <p className="secondary">{t('exp.none')}</p>
              ) : r.exposure.positions.length === 0 ? (
                <p data-exposure-total>
                  <NotAvailable short />
                </p>
              ) : (
                <MiniTable label={t('exp.title')} columns={[{ label: t('col.account') }, { label: 'Long', right: true }, { label: 'Short', right: true }, { label: t('col.net'), right: true }]} rows={r.exposure.byAsset.map((g) => [g.key, formatMoney(g.long, r.exposure.currency), formatMoney(g.short, r.exposure.currency), <SignedAmount key="n" value={g.net} currency={r.exposure.currency} />])} />
              )}
              {(r.exposure.missing ?? []).length > 0 && (
                <ul className="secondary" data-exposure-missing>
                  {(r.exposure.missing ?? []).map((m, i) => (
                    <li key={i}>{`${t('exp.notValued')} ${m.symbol}: ${m.reasonIt}`}</li>
                  ))}
                </ul>
              )}
            </Card>
            <Card title={t('conc.title')}>
              {rk.isError ? (
                <p className="secondary">{errorMessage(rk.error)}</p>
              ) : (
                <StatGrid minWidth={160}>
                  {conc(rk.data?.concentrationAccount, t('conc.account'), true)}
                  {conc(rk.data?.concentrationSymbol, t('conc.symbol'), false)}
                </StatGrid>
              )}
            </Card>
          </div>
        </div>
      )}
    </div>
  );
}

// Shares are taken once from the nets (the Overview's contributions too),
// so the same account reads the same share on both pages.
function shareWhole(rows: { net: string | null; sharePct: string | null }[]): string | null {
  return sumTexts(rows.filter((x) => x.sharePct !== null).map((x) => x.net));
}

export default function Page() {
  return (
    <PageErrorBoundary fallback={(e) => <Callout kind="critical">{errorMessage(e)}</Callout>}>
      <Body />
    </PageErrorBoundary>
  );
}
