// Common set-up of the candlestick charts of the trade sheet.
import { createChart, CrosshairMode, LineStyle, TickMarkType, type DeepPartial, type ChartOptions, type IChartApi, type Time, type UTCTimestamp } from 'lightweight-charts';
import type { ChartTheme } from '../../chart/theme';
import { formatFixed } from '../../format';

const fmt = new Map<string, Intl.DateTimeFormat>();
function df(locale: string, tz: string, o: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const k = `${locale}|${tz}|${JSON.stringify(o)}`;
  let f = fmt.get(k);
  if (!f) {
    f = new Intl.DateTimeFormat(locale, { timeZone: tz, hourCycle: 'h23', ...o });
    fmt.set(k, f);
  }
  return f;
}

export function tickText(sec: number, type: TickMarkType, locale: string, tz: string): string {
  const ms = sec * 1000;
  switch (type) {
    case TickMarkType.Year:
      return df(locale, tz, { year: 'numeric' }).format(ms);
    case TickMarkType.Month:
      return df(locale, tz, { month: 'short', year: '2-digit' }).format(ms);
    case TickMarkType.DayOfMonth:
      return df(locale, tz, { day: '2-digit', month: 'short' }).format(ms);
    default:
      return df(locale, tz, { hour: '2-digit', minute: '2-digit' }).format(ms);
  }
}

export function fullTime(sec: number, locale: string, tz: string, numericMonth = false): string {
  return df(locale, tz, numericMonth ? { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' } : { day: '2-digit', month: 'short', year: '2-digit', hour: '2-digit', minute: '2-digit' })
    .format(sec * 1000)
    .replace(',', '');
}

export function makeChart(el: HTMLElement, th: ChartTheme, lang: 'it' | 'en', tz: string, precision: number, extra: DeepPartial<ChartOptions> = {}, numericMonth = false): IChartApi {
  const locale = lang === 'en' ? 'en-GB' : 'it-IT';
  const { timeScale, rightPriceScale, ...rest } = extra;
  return createChart(el, {
    autoSize: true,
    layout: { background: { color: th.surface }, textColor: th.text3, fontSize: 11, fontFamily: th.fontFamily, attributionLogo: true, panes: { separatorColor: th.grid, separatorHoverColor: th.axis } },
    grid: { vertLines: { color: th.grid }, horzLines: { color: th.grid } },
    rightPriceScale: { borderColor: th.axis, ...rightPriceScale },
    timeScale: { borderColor: th.axis, timeVisible: true, secondsVisible: false, tickMarkFormatter: (t: Time, type: TickMarkType) => tickText(t as number, type, locale, tz), ...timeScale },
    crosshair: {
      mode: CrosshairMode.Normal,
      vertLine: { color: th.axis, width: 1, style: LineStyle.Solid, labelBackgroundColor: th.surface3 },
      horzLine: { color: th.axis, width: 1, style: LineStyle.Solid, labelBackgroundColor: th.surface3 },
    },
    localization: { locale, priceFormatter: (p: number) => formatFixed(p, precision), timeFormatter: (t: Time) => fullTime(t as number, locale, tz, numericMonth) },
    ...rest,
  });
}

export const sec = (ms: number) => Math.floor(ms / 1000) as UTCTimestamp;
