// What other pages reuse: the trade sheet (the calendar's drawer), the
// breakdown card and measure choice (analytics), the journal pieces.
export { TradeDetailPanel, useTradeDetail, type TradeDetailPanelProps, type TradeSheetState } from './TradeSheet';
export { BreakdownChartCard, MeasureSelector, MEASURES, measureText, measureValue, orderSlots, type Measure } from './Breakdown';
export { SelectionSummary } from './Page';
export { JournalEditor, JournalEntryView, StarRating, ChipEditor, type JournalHandle } from '../journal/JournalEditor';
export { Thumbnails } from '../journal/Attachments';
export { cutText } from './model';
export type { TradeRow, TradeDetail, BreakdownGroup, JournalEntry } from './types';
