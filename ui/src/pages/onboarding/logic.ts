// The onboarding rail: which step a flow phase shows, and how each step is marked.
import type { Phase } from '../accounts/logic';

export type Mark = 'done' | 'skipped' | 'current' | 'todo';

export function phaseStep(p: Phase): number {
  switch (p) {
    case 'provider':
      return 5;
    case 'details':
    case 'importFile':
      return 6;
    case 'verify':
    case 'importOptions':
      return 7;
    case 'sync':
    case 'importPreview':
      return 8;
    case 'completeness':
      return 9;
  }
}

export function initialStep(param: string | null): number {
  return param !== null && ['1', '2', '3', '4', '10'].includes(param) ? Number(param) : 1;
}

/** Step 5 is skipped on the import path; 5 to 9 are skipped when step 10 is reached without entering the flow. */
export function skipped(step: number, current: number, flowMode: 'add' | 'import', flowEntered: boolean): boolean {
  if (current === 10 && !flowEntered && step >= 5 && step <= 9) return true;
  return flowEntered && flowMode === 'import' && step === 5;
}

export function railMark(step: number, current: number, flowMode: 'add' | 'import', flowEntered: boolean): Mark {
  if (step === current) return 'current';
  if (step > current) return 'todo';
  return skipped(step, current, flowMode, flowEntered) ? 'skipped' : 'done';
}

export function railLabelKey(step: number, flowMode: 'add' | 'import'): string {
  if (flowMode === 'import' && step >= 6 && step <= 8) return `rail.import.${step}`;
  return `rail.${step}`;
}
