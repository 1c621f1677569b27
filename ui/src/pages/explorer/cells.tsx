// The explorer's cells and the small trade marks the sheet shares with them.
import clsx from 'clsx';
import type { ReactNode } from 'react';
import { ArrowDownRight, ArrowUpRight, NotebookPen, Pencil, ShieldCheck, Star } from 'lucide-react';
import { formatDecimal, formatDuration, formatPercent, formatQuantity, formatDateTime } from '../../format';
import type { Lang } from '../../i18n/lang';
import { accountColor, marketLabel, providerLabel } from '../../labels';
import type { Column } from '../../ui/DataTable';
import { Badge } from '../../ui/basic';
import { Tooltip } from '../../ui/overlay';
import { Amount, NotAvailable, QualityBadge, SignedAmount } from '../../ui/values';
import { ASSET_CLASS, exT } from './dict';
import { CATALOGUE, feesOf, leverageText, rowPricePrecision, shortDateTime } from './model';
import type { TradeRow } from './types';

type T = ReturnType<typeof exT.use>;

export function assetClassLabel(code: string, lang: Lang): string {
  const r = (ASSET_CLASS as Record<string, readonly [string, string]>)[code];
  return r ? r[lang === 'en' ? 1 : 0] : code;
}

export function outcomeLabel(t: T, o: string | null | undefined): string {
  return o ? t(`out.${o}`) : t('oc.autoNone');
}

export function Direction({ dir, t, icon }: { dir: string; t: T; icon?: boolean }) {
  // Table cells use a text arrow: thousands of rows pass per second while scrolling.
  if (!icon) return <span className="x-dir">{dir === 'short' ? `↘ ${t('dir.short')}` : `↗ ${t('dir.long')}`}</span>;
  return dir === 'short' ? (
    <span className="x-dir">
      <ArrowDownRight size={13} aria-hidden="true" /> {t('dir.short')}
    </span>
  ) : (
    <span className="x-dir">
      <ArrowUpRight size={13} aria-hidden="true" /> {t('dir.long')}
    </span>
  );
}

export function ManualOutcomeMark({ row, t }: { row: Pick<TradeRow, 'outcomeManual' | 'outcomeAuto'>; t: T }) {
  if (!row.outcomeManual) return null;
  const tip = t('oc.autoWas', { auto: row.outcomeAuto ? t(`out.${row.outcomeAuto}`) : t('oc.autoNone') });
  return (
    <Tooltip content={tip}>
      <span className="x-mark" tabIndex={0} role="img" aria-label={`${t('oc.manual')} — ${tip}`}>
        <Pencil size={11} aria-hidden="true" />
      </span>
    </Tooltip>
  );
}

export function BeStopMark({ row, t, withText }: { row: Pick<TradeRow, 'beStop' | 'beStopManual'>; t: T; withText?: boolean }) {
  if (!row.beStop) return null;
  const tip = `${t('be.colTip')} — ${row.beStopManual ? t('be.manual') : t('be.detected')}`;
  return (
    <Tooltip content={tip}>
      <span className="x-mark" tabIndex={0} role="img" aria-label={tip}>
        <ShieldCheck size={13} aria-hidden="true" />
        {withText && <span>{t('be.col')}</span>}
      </span>
    </Tooltip>
  );
}

export function Stars({ rating, size = 12 }: { rating: number | null | undefined; size?: number }) {
  if (!rating) return <span className="secondary">—</span>;
  return (
    <span className="x-stars" role="img" aria-label={`${rating}/5`}>
      {[1, 2, 3, 4, 5].map((i) => (
        <Star key={i} size={size} aria-hidden="true" className={i <= rating ? 'x-star--on' : 'x-star'} />
      ))}
    </span>
  );
}

export function ChipList({ items, max }: { items: string[]; max?: number }) {
  if (!items || items.length === 0) return <span className="secondary">—</span>;
  const shown = max ? items.slice(0, max) : items;
  return (
    <Tooltip content={items.join(', ')}>
      <span className="x-chips" tabIndex={0}>
        {shown.map((x, i) => (
          <span key={i} className="x-chip">
            {x}
          </span>
        ))}
      </span>
    </Tooltip>
  );
}

export function priceText(v: string | null | undefined, decimals: number): string {
  return formatDecimal(v, { decimals, trim: true });
}

function Price({ v, decimals }: { v: string | null | undefined; decimals: number }) {
  if (v === null || v === undefined || v === '') return <NotAvailable short />;
  return (
    <span className="num" title={v}>
      {priceText(v, decimals)}
    </span>
  );
}

export function rText(v: string | null | undefined): ReactNode {
  if (v === null || v === undefined || v === '') return <NotAvailable short />;
  const neg = v.trim().startsWith('-') && /[1-9]/.test(v);
  return <span className={clsx('num', neg ? 'neg' : 'pos')}>{`${formatDecimal(v, { decimals: 2, signed: true })} R`}</span>;
}

export function pctText(v: string | null | undefined): ReactNode {
  if (v === null || v === undefined || v === '') return <NotAvailable short />;
  return <span className="num">{formatPercent(Number(v), { decimals: 2, signed: true, alreadyPercent: true })}</span>;
}

export interface CellContext {
  t: T;
  lang: Lang;
  tz: string;
  colorOf: (accountId: string) => string;
}

export function accountColorOf(accounts: { id: string; color?: string | null; colorSlot?: number | null }[] | undefined): (id: string) => string {
  const m = new Map((accounts ?? []).map((a) => [a.id, accountColor(a)]));
  return (id) => m.get(id) ?? 'var(--series-other)';
}

function cell(id: string, r: TradeRow, x: CellContext): ReactNode {
  const { t, lang, tz } = x;
  const ccy = r.pnlCurrency;
  switch (id) {
    case 'open':
      return <span title={formatDateTime(r.openTime, tz, true)}>{shortDateTime(r.openTime, tz, lang)}</span>;
    case 'close':
      return r.closeTime === null ? <span className="x-openbadge">{t('row.open')}</span> : <span title={formatDateTime(r.closeTime, tz, true)}>{shortDateTime(r.closeTime, tz, lang)}</span>;
    case 'account':
      return (
        <span className="x-account" title={r.accountName}>
          <span className="k-dot" style={{ background: x.colorOf(r.accountId) }} aria-hidden="true" />
          <span className="x-ellipsis">{r.accountName}</span>
        </span>
      );
    case 'platform':
      return providerLabel(r.provider);
    case 'assetClass':
      return assetClassLabel(r.assetClass, lang);
    case 'symbol':
      return <b>{r.symbol}</b>;
    case 'note':
      return r.hasJournal ? (
        <Tooltip content={t('c.noteHas')}>
          <span tabIndex={0} role="img" aria-label={t('c.noteHas')}>
            <NotebookPen size={13} aria-hidden="true" />
          </span>
        </Tooltip>
      ) : null;
    case 'market':
      return marketLabel(r.market, lang);
    case 'direction':
      return <Direction dir={r.direction} t={t} />;
    case 'net':
      return <SignedAmount value={r.netPnl} currency={ccy} />;
    case 'gross':
      return <SignedAmount value={r.grossPnl} currency={ccy} />;
    case 'fees':
      return <Amount value={feesOf(r)} currency={ccy} />;
    case 'commission':
      return <Amount value={r.commission} currency={ccy} />;
    case 'swap':
      return <Amount value={r.swap} currency={ccy} />;
    case 'funding':
      return <Amount value={r.funding} currency={ccy} />;
    case 'r':
      return rText(r.rMultiple);
    case 'returnPct':
      return pctText(r.returnPct);
    case 'outcome':
      return r.outcome ? (
        <span className="x-row">
          <Badge kind={r.outcome === 'win' ? 'pos' : r.outcome === 'loss' ? 'neg' : undefined}>{t(`out.${r.outcome}`)}</Badge>
          <ManualOutcomeMark row={r} t={t} />
        </span>
      ) : (
        '—'
      );
    case 'beStop':
      return <BeStopMark row={r} t={t} />;
    case 'strategy':
      return r.strategy ? <span className="x-ellipsis">{r.strategy}</span> : <span className="secondary">—</span>;
    case 'setup':
      return r.setup ? (
        <span className="x-ellipsis" title={r.setup}>
          {r.setup}
        </span>
      ) : (
        <span className="secondary">—</span>
      );
    case 'rating':
      return <Stars rating={r.rating} />;
    case 'mistakes':
      return <ChipList items={r.mistakes} />;
    case 'tags':
      return <ChipList items={r.tags} />;
    case 'volume':
      return <span className="num">{formatQuantity(r.entryQty)}</span>;
    case 'entry':
      return <Price v={r.avgEntry} decimals={rowPricePrecision(r.avgEntry, r.avgExit)} />;
    case 'exit':
      return <Price v={r.avgExit} decimals={rowPricePrecision(r.avgEntry, r.avgExit)} />;
    case 'sl':
    case 'tp': {
      const v = id === 'sl' ? r.initialSl : r.initialTp;
      if (!v) return <NotAvailable short />;
      return (
        <span className="x-row">
          <Price v={v} decimals={rowPricePrecision(r.avgEntry, r.avgExit)} />
          {r.levelSource && (
            <Tooltip content={t(`src.${r.levelSource}`)}>
              <span className="x-src" tabIndex={0} aria-label={t(`src.${r.levelSource}`)}>
                {t(r.levelSource === 'manual' ? 'src.manualShort' : 'src.brokerShort')}
              </span>
            </Tooltip>
          )}
        </span>
      );
    }
    case 'leverage': {
      const l = leverageText(r.leverage);
      return l ? <span className="num">{l}</span> : <NotAvailable short />;
    }
    case 'margin':
      return (
        <Tooltip content={t('c.marginTip')}>
          <span tabIndex={0} className="secondary">
            —
          </span>
        </Tooltip>
      );
    case 'duration':
      return r.closeTime === null ? <NotAvailable short /> : <span className="num">{formatDuration(r.closeTime - r.openTime)}</span>;
    case 'status':
      return r.status === 'open' ? t('st.open') : t('st.closed');
    case 'fills':
      return <span className="num">{r.fillCount}</span>;
    case 'quality':
      return r.quality === 'complete' ? <span className="secondary">✓</span> : <QualityBadge quality={r.quality} notes={r.qualityNotes} />;
    default:
      return null;
  }
}

const HEADER_TIPS: Record<string, string> = { note: 'c.noteHas', beStop: 'be.colTip', margin: 'c.marginTip' };

export function tableColumns(order: string[], hidden: string[], x: CellContext): Column<TradeRow>[] {
  const byId = new Map(CATALOGUE.map((c) => [c.id, c]));
  return order
    .filter((id) => !hidden.includes(id))
    .map((id) => {
      const def = byId.get(id)!;
      return {
        id,
        header: x.t(`col.${id}`),
        title: HEADER_TIPS[id] ? x.t(HEADER_TIPS[id]) : undefined,
        width: def.width,
        minWidth: def.minWidth,
        align: def.align,
        sortKey: def.sortKey,
        cell: (r: TradeRow) => cell(id, r, x),
      };
    });
}
