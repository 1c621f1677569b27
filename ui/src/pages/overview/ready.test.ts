import { describe, expect, it, vi } from 'vitest';
import { createReadyTracker } from './ready';

describe('overview readiness', () => {
  it('waits for a fresh answer and every chart, and marks once', () => {
    const onReady = vi.fn();
    const t = createReadyTracker(onReady);
    t.pending.add('equity');
    t.pending.add('daily');
    t.answered(false); // the previous answer kept on screen
    t.pending.delete('equity');
    t.changed();
    expect(onReady).not.toHaveBeenCalled();
    t.answered(true);
    expect(onReady).not.toHaveBeenCalled();
    t.pending.delete('daily');
    t.changed();
    expect(onReady).toHaveBeenCalledTimes(1);
    t.answered(true);
    t.changed();
    expect(onReady).toHaveBeenCalledTimes(1);
  });

  it('a page without charts is ready with its answer', () => {
    const onReady = vi.fn();
    createReadyTracker(onReady).answered(true);
    expect(onReady).toHaveBeenCalledTimes(1);
  });
});
