// Where a trade's numbers come from: the report, the timeline and the executions.
import { Fragment, useMemo, useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Braces } from 'lucide-react';
import { core, isDesktop } from '../../commands';
import { formatDateTime, formatDuration, formatPercent, formatQuantity, NONE } from '../../format';
import { Badge, Button, ErrorState, Spinner } from '../../ui/basic';
import { Tooltip } from '../../ui/overlay';
import { Amount, MetricInfoTip, NotAvailable, QualityBadge, SignedAmount } from '../../ui/values';
import { exT } from './dict';
import { priceText, rText, pctText } from './cells';
import { contractSizeUnknown, feesOf, feeText, leverageText, notional, reconcile, roleCommission, slippage, sortedFills, timeline, type TimelineItem } from './model';
import type { Excursion, TradeDetail } from './types';

type T = ReturnType<typeof exT.use>;

function KV({ label, children, tip }: { label: ReactNode; children: ReactNode; tip?: ReactNode }) {
  return (
    <div className="x-kv">
      <dt>
        {label}
        {tip}
      </dt>
      <dd>{children}</dd>
    </div>
  );
}

function Price({ v, p }: { v: string | null | undefined; p: number }) {
  return v ? <span className="num">{priceText(v, p)}</span> : <NotAvailable short />;
}

function Commission({ c, t }: { c: ReturnType<typeof roleCommission>; t: T }) {
  if (c.kind === 'none') return <NotAvailable short />;
  if (c.kind === 'mixed') return <span className="secondary">{t('r.feeMixed')}</span>;
  return <Amount value={c.value} currency={c.asset} />;
}

function ExcursionBlock({ d, p, t }: { d: TradeDetail; p: number; t: T }) {
  const q = useQuery({ queryKey: ['trade_excursion', d.row.key], queryFn: () => core.tradeExcursion<Excursion>(d.row.key, null), enabled: isDesktop(), staleTime: 300_000, retry: false });
  if (q.isPending) return <Spinner />;
  if (q.isError || !q.data) return <p className="secondary">{q.error ? (q.error as Error).message : t('chart.unavailable')}</p>;
  const e = q.data.excursion;
  const ccy = q.data.currency;
  if (e.quality === 'unavailable')
    return (
      <>
        <dl>
          <KV label={t('r.mae')}>
            <NotAvailable short />
          </KV>
          <KV label={t('r.mfe')}>
            <NotAvailable short />
          </KV>
        </dl>
        <ul className="e-notes">
          {e.notesIt.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      </>
    );
  const mae = e.mae === null ? null : e.mae.startsWith('-') ? e.mae : `-${e.mae}`;
  const frac = (v: number | null) => (v === null ? <NotAvailable short /> : <span className="num">{formatPercent(v, { decimals: 1 })}</span>);
  return (
    <>
      <dl>
      <KV label={t('r.mae')}>
        <Amount value={mae} currency={ccy} />
        {e.maePrice !== null && <span className="secondary num"> · {priceText(String(e.maePrice), p)}</span>}
      </KV>
      <KV label={t('r.mfe')}>
        <Amount value={e.mfe} currency={ccy} />
        {e.mfePrice !== null && <span className="secondary num"> · {priceText(String(e.mfePrice), p)}</span>}
      </KV>
      <KV label={t('r.exitEff')}>{frac(e.exitEfficiency)}</KV>
      <KV label={t('r.entryEff')}>{frac(e.entryEfficiency)}</KV>
      <KV label={t('r.capture')}>{frac(e.mfeCapture)}</KV>
      </dl>
      <p className="x-hint">
        <QualityBadge quality={e.quality} notes={e.notesIt} always /> {t('r.excursionBasis', { n: e.candlesUsed, tf: (q.data.timeframe ?? '').toUpperCase(), src: q.data.source ?? NONE })}
      </p>
    </>
  );
}

export function TradeReport({ d, p, t }: { d: TradeDetail; p: number; t: T }) {
  const r = d.row;
  const ccy = r.pnlCurrency;
  const rec = reconcile(r.reportedPnl, r.grossPnl);
  const n = notional(r, d.instrument);
  const slips = useMemo(() => slippage(d.orders), [d.orders]);
  return (
    <div className="x-report">
      <h4>{t('r.pnl')}</h4>
      <dl>
        <KV label={t('r.gross')}>
          <SignedAmount value={r.grossPnl} currency={ccy} />
        </KV>
        <KV label={t('r.commIn')}>
          <Commission c={roleCommission(d.fills, 'entry', ccy)} t={t} />
        </KV>
        <KV label={t('r.commOut')}>
          <Commission c={roleCommission(d.fills, 'exit', ccy)} t={t} />
        </KV>
        <KV label={t('r.commTotal')}>
          <Amount value={r.commission} currency={ccy} />
        </KV>
        <KV label={t('r.swap')}>
          <Amount value={r.swap} currency={ccy} />
        </KV>
        <KV label={t('r.funding')}>
          <Amount value={r.funding} currency={ccy} />
        </KV>
        <KV label={t('r.other')}>
          <Amount value={r.otherFees} currency={ccy} />
        </KV>
        <KV label={<b>{t('r.net')}</b>}>
          <b>
            <SignedAmount value={r.netPnl} currency={ccy} />
          </b>
        </KV>
      </dl>
      <h4>{t('r.reconcile')}</h4>
      {rec.kind === 'noReported' ? (
        <p className="secondary">{t('r.noReported')}</p>
      ) : (
        <dl>
          <KV label={t('r.reported')}>
            <SignedAmount value={r.reportedPnl} currency={ccy} plain />
          </KV>
          <KV label={t('r.computed')}>
            <SignedAmount value={r.grossPnl} currency={ccy} plain />
          </KV>
          <KV label="">{rec.kind === 'match' ? <Badge kind="pos">{t('r.match')}</Badge> : <Badge kind="warning">{t('r.mismatch')}</Badge>}</KV>
        </dl>
      )}
      <h4>{t('r.position')}</h4>
      <dl>
        <KV label={t('r.volume')}>
          <span className="num">{formatQuantity(r.entryQty)}</span>
        </KV>
        {r.maxQty && r.maxQty !== r.entryQty && (
          <KV label={t('r.maxQty')}>
            <span className="num">{formatQuantity(r.maxQty)}</span>
          </KV>
        )}
        <KV label={t('r.avgEntry')}>
          <Price v={r.avgEntry} p={p} />
        </KV>
        <KV label={t('r.avgExit')}>
          <Price v={r.avgExit} p={p} />
        </KV>
        <KV label={t('r.contract')}>{r.contractSize && !contractSizeUnknown(d.instrument) ? <span className="num">{formatQuantity(r.contractSize)}</span> : <NotAvailable short />}</KV>
        <KV label={t('r.leverage')}>{leverageText(r.leverage) ?? <NotAvailable short />}</KV>
        <KV
          label={
            <Tooltip content={t('r.notionalTip')}>
              <span tabIndex={0}>{t('r.notional')}</span>
            </Tooltip>
          }
        >
          {n.kind === 'inverse' ? <span className="secondary">{t('r.notionalInverse')}</span> : <Amount value={n.value} currency={d.instrument.quote ?? ccy} />}
        </KV>
        <KV label={t('r.returnPct')} tip={<MetricInfoTip id="trade_return_pct" />}>
          {pctText(r.returnPct)}
        </KV>
        <KV label={t('r.holding')}>{r.closeTime === null ? <NotAvailable short /> : formatDuration(r.closeTime - r.openTime)}</KV>
      </dl>
      <h4>{t('r.risk')}</h4>
      <dl>
        <KV label={t('c.sl')}>
          <Price v={r.initialSl} p={p} />
        </KV>
        <KV label={t('c.tp')}>
          <Price v={r.initialTp} p={p} />
        </KV>
        {r.levelSource && (
          <KV label={t('r.slSource')}>
            <Badge>{t(`src.${r.levelSource}`)}</Badge>
          </KV>
        )}
        <KV label={t('r.riskAmount')} tip={<MetricInfoTip id="risk_amount" />}>
          <Amount value={r.riskAmount} currency={ccy} />
        </KV>
        <KV label={t('r.rMultiple')} tip={<MetricInfoTip id="r_multiple" />}>
          {rText(r.rMultiple)}
        </KV>
      </dl>
      {!r.initialSl && <p className="secondary">{t('r.noSl')}</p>}
      <h4>
        {t('r.excursion')} <MetricInfoTip id="mae" />
      </h4>
      <div>
        <ExcursionBlock d={d} p={p} t={t} />
      </div>
      <h4>{t('r.slippage')}</h4>
      {slips.length === 0 ? (
        <p className="secondary">{t('r.slippageNa')}</p>
      ) : (
        <ul className="x-list">
          {slips.map((s) => (
            <li key={s.id}>
              {t('r.slippageRow', { id: s.id, req: priceText(s.requested, p), fill: priceText(s.filled, p) })} <span className="num">({s.diff === null ? NONE : priceText(s.diff, p)})</span>
            </li>
          ))}
        </ul>
      )}
      <h4>{t('d.quality')}</h4>
      <dl>
        <KV label={t('c.quality')}>
          <QualityBadge quality={r.quality} notes={r.qualityNotes} always />
        </KV>
        {r.method && <KV label={t('r.method')}>{t(`m.${r.method}`)}</KV>}
        <KV label={t('c.fills')}>{t('r.fills', { n: r.fillCount })}</KV>
        {r.positionExternalId && (
          <KV label={t('r.positionId')}>
            <code className="selectable">{r.positionExternalId}</code>
          </KV>
        )}
      </dl>
      {r.qualityNotes.length === 0 && d.warnings.length === 0 ? (
        <p className="secondary">{t('r.noIssues')}</p>
      ) : (
        <ul className="e-notes">
          {r.qualityNotes.map((x, i) => (
            <li key={`q${i}`}>{x}</li>
          ))}
          {d.warnings.map((x, i) => (
            <li key={`w${i}`}>
              {t('r.warnings')}: {x}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function timelineDetail(it: TimelineItem, d: TradeDetail, p: number, t: T): ReactNode {
  if (it.fill) {
    const l = it.fill.leg;
    const fee = feeText(l.fee);
    return (
      <>
        {it.fill.execution.side === 'buy' ? t('p.buy') : t('p.sell')} {formatQuantity(l.qty)} @ {priceText(l.price, p)}
        {fee !== null && ` · ${t('p.fee')} ${fee} ${l.feeAsset ?? d.row.pnlCurrency}`}
      </>
    );
  }
  if (it.level) {
    const { previous, price, source } = it.level;
    const text = previous && price ? `${priceText(previous, p)} → ${priceText(price, p)}` : price ? priceText(price, p) : previous ? priceText(previous, p) : NONE;
    return `${text} · ${t(`src.${source}`)}`;
  }
  if (it.cost) return <SignedAmount value={it.cost.amount} currency={it.cost.asset} />;
  return null;
}

export function Timeline({ d, p, t, tz }: { d: TradeDetail; p: number; t: T; tz: string }) {
  const items = useMemo(() => timeline(d), [d]);
  if (items.length === 0) return <p className="secondary">{t('tl.empty')}</p>;
  return (
    <ol className="x-timeline">
      {items.map((it, i) => (
        <li key={i} data-kind={it.kind}>
          <span className="x-timeline__dot" aria-hidden="true" />
          <span className="num secondary">{formatDateTime(it.time, tz, true)}</span>
          <b>{t(it.label)}</b>
          <span>{timelineDetail(it, d, p, t)}</span>
        </li>
      ))}
    </ol>
  );
}

function RawPayload({ id, t }: { id: number; t: T }) {
  const q = useQuery({ queryKey: ['execution_raw', id], queryFn: () => core.executionRaw<unknown>(id), enabled: isDesktop(), staleTime: Infinity });
  if (q.isPending) return <Spinner />;
  if (q.isError) return <ErrorState error={q.error} onRetry={() => void q.refetch()} />;
  if (q.data === null || q.data === undefined) return <p className="secondary">{t('p.rawNone')}</p>;
  return (
    <>
      <p className="x-hint">{t('p.rawHint')}</p>
      <pre className="x-raw selectable">{JSON.stringify(q.data, null, 2)}</pre>
    </>
  );
}

export function Executions({ d, p, t, tz }: { d: TradeDetail; p: number; t: T; tz: string }) {
  const [open, setOpen] = useState<string | null>(null);
  const fills = useMemo(() => sortedFills(d.fills), [d.fills]);
  const costs = useMemo(() => [...d.costs].sort((a, b) => a.time - b.time), [d.costs]);
  return (
    <div className="x-exec">
      <section>
        <header className="x-sechead">
          <h3>{t('d.provenance')}</h3>
          <span className="secondary">{t('r.fills', { n: fills.length })}</span>
        </header>
        <div className="e-minitable" tabIndex={0} role="region" aria-label={t('d.provenance')}>
          <table>
            <thead>
              <tr>
                {['p.time', 'p.role', 'p.side', 'p.qty', 'p.price', 'p.fee', 'p.pnl', 'p.source', 'p.id', 'p.raw'].map((k) => (
                  <th key={k} scope="col">
                    {t(k)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {fills.map((f) => {
                const rowKey = `${f.execution.id}:${f.leg.role}`;
                const fee = feeText(f.leg.fee);
                return (
                  <Fragment key={rowKey}>
                    <tr>
                      <td className="num">{formatDateTime(f.leg.time, tz, true)}</td>
                      <td>{f.leg.role === 'entry' ? t('p.entry') : t('p.exit')}</td>
                      <td>{f.execution.side === 'buy' ? t('p.buy') : t('p.sell')}</td>
                      <td className="num">
                        {formatQuantity(f.leg.qty)}
                        {f.leg.qty !== f.execution.qty && <span className="secondary"> / {formatQuantity(f.execution.qty)}</span>}
                      </td>
                      <td className="num">{priceText(f.leg.price, p)}</td>
                      <td className="num">{fee === null ? <NotAvailable short /> : `${fee} ${f.leg.feeAsset ?? d.row.pnlCurrency}`}</td>
                      <td>{f.execution.realizedPnl ? <SignedAmount value={f.execution.realizedPnl} currency={f.execution.pnlAsset} /> : NONE}</td>
                      <td>
                        <Badge>{t(f.execution.source === 'manual' ? 'src.manual_kind' : `src.${f.execution.source}`)}</Badge> <QualityBadge quality={f.execution.quality} />
                      </td>
                      <td>
                        <code className="selectable">{f.execution.externalId}</code>
                      </td>
                      <td>
                        <Button size="sm" variant="ghost" icon={<Braces />} aria-expanded={open === rowKey} onClick={() => setOpen(open === rowKey ? null : rowKey)}>
                          {t('p.raw')}
                        </Button>
                      </td>
                    </tr>
                    {open === rowKey && (
                      <tr>
                        <td colSpan={10}>
                          <RawPayload id={f.execution.id} t={t} />
                        </td>
                      </tr>
                    )}
                  </Fragment>
                );
              })}
            </tbody>
          </table>
        </div>
      </section>
      <section>
        <h3>{t('p.costs')}</h3>
        {costs.length === 0 ? (
          <p className="secondary">{t('p.noCosts')}</p>
        ) : (
          <ul className="x-list">
            {costs.map((c) => (
              <li key={c.id}>
                <span className="num">{formatDateTime(c.time, tz)}</span> {t(['commission', 'funding', 'swap', 'interest', 'rebate', 'fee'].includes(c.kind) ? `led.${c.kind}` : 'led.other')} <SignedAmount value={c.amount} currency={c.asset} />{' '}
                <Badge>{t(c.source === 'manual' ? 'src.manual_kind' : `src.${c.source}`)}</Badge> <code className="secondary selectable">{c.externalId}</code>
              </li>
            ))}
          </ul>
        )}
      </section>
      <section>
        <h3>{t('p.orders')}</h3>
        {d.orders.length === 0 ? (
          <p className="secondary">{t('p.noOrders')}</p>
        ) : (
          <ul className="x-list">
            {d.orders.map((o) => (
              <li key={`${o.stream}:${o.externalId}`}>
                <span className="num">{formatDateTime(o.createdAt, tz)}</span> {o.orderType} {o.side === 'buy' ? t('p.buy') : t('p.sell')} <span className="num">{formatQuantity(o.qty)}</span> <span className="num">{o.avgPrice ? priceText(o.avgPrice, p) : o.price ? priceText(o.price, p) : NONE}</span>
                {o.sl && <span> SL {priceText(o.sl, p)}</span>}
                {o.tp && <span> TP {priceText(o.tp, p)}</span>} {o.status} <code className="secondary selectable">{o.externalId}</code>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

export function Facts({ d, t }: { d: TradeDetail; t: T }) {
  const r = d.row;
  return (
    <dl className="x-facts">
      <KV label={t('r.gross')}>
        <SignedAmount value={r.grossPnl} currency={r.pnlCurrency} />
      </KV>
      <KV label={t('c.fees')}>
        <Amount value={feesOf(r)} currency={r.pnlCurrency} />
      </KV>
      <KV label={t('r.rMultiple')}>{rText(r.rMultiple)}</KV>
      <KV label={t('r.returnPct')}>{pctText(r.returnPct)}</KV>
      <KV label={t('r.volume')}>
        <span className="num">{formatQuantity(r.entryQty)}</span>
      </KV>
      <KV label={t('r.holding')}>{r.closeTime === null ? <NotAvailable short /> : formatDuration(r.closeTime - r.openTime)}</KV>
    </dl>
  );
}

