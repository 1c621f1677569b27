import { describe, expect, it } from 'vitest';
import cases from '../testdata/downsample-cases.json';
import { downsampleMinMax } from './downsample';

// The same table the core's reduction is checked against.
describe('downsampleMinMax', () => {
  for (const c of cases) {
    it(c.name, () => {
      const points = c.values.map((v, i) => ({ i, v: Number(v) }));
      const kept = downsampleMinMax(points, c.n, (p) => p.v).map((p) => p.i);
      expect(kept).toEqual(c.keep);
      expect(downsampleMinMax(downsampleMinMax(points, c.n, (p) => p.v), c.n, (p) => p.v).map((p) => p.i)).toEqual(c.keep);
    });
  }
});
