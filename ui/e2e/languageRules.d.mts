export const LANGUAGE_ROUTES: string[];
export function pageTextInPage(): string;
export function pageText(page: unknown): Promise<string>;
export function machineForms(text: string): string[];
export function italianSentences(text: string): string[];
export const KIND_LABELS: Record<'it' | 'en', Record<string, string>>;
export const PORTFOLIO_KINDS: Record<'it' | 'en', Record<string, string>>;
export const ITALIAN_KIND: RegExp;
