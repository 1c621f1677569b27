// The dashboard's notice of closed trades left out for want of a rate, in
// its own words, over what an analytics answer says it left out.
import { Callout } from '../../ui/basic';
import { formatWhole } from '../../format';
import { ovT } from '../overview/dict';
import { missingPairs, pairsText } from '../overview/model';

export interface Exclusions {
  excludedTrades?: number;
  missingRates?: { from: string; to: string }[];
}

export function ExcludedNotice({ x, currency }: { x: Exclusions | undefined; currency: string }) {
  const t = ovT.use();
  const n = x?.excludedTrades ?? 0;
  if (n === 0) return null;
  const pairs = missingPairs(x?.missingRates ?? []);
  return (
    <div data-excluded-trades={n}>
      <Callout kind="warning" title={t('notice.rates')}>
        {pairs.length > 0 ? t('notice.ratesExcluded', { n: formatWhole(n), ccy: currency, pairs: pairsText(pairs, true) }) : t('notice.ratesExcludedBare', { n: formatWhole(n), ccy: currency })}
      </Callout>
    </div>
  );
}
