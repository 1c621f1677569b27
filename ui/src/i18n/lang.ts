import { create } from 'zustand';
import { persist, createJSONStorage } from 'zustand/middleware';
import { setLocale } from '../format/locale';
import { fillText } from '../format/text';

export type Lang = 'it' | 'en';
export type Dict<K extends string = string> = { it: Record<K, string>; en: Record<K, string> };
export type Params = Record<string, string | number | null | undefined>;

interface LangState {
  lang: Lang;
  setLang: (lang: Lang) => void;
}

function safeStorage() {
  return createJSONStorage(() => {
    try {
      return window.localStorage;
    } catch {
      return undefined as unknown as Storage;
    }
  });
}

export const useLangStore = create<LangState>()(
  persist(
    (set) => ({
      lang: 'it',
      setLang: (lang) => {
        setLocale(lang);
        if (typeof document !== 'undefined') document.documentElement.lang = lang;
        set({ lang });
      },
    }),
    {
      name: 'kavro.lang.v1',
      version: 0,
      storage: safeStorage(),
      partialize: (s) => ({ lang: s.lang }),
      merge: (persisted, current) => {
        const p = persisted as { lang?: unknown } | undefined;
        const lang: Lang = p?.lang === 'en' ? 'en' : 'it';
        return { ...current, lang };
      },
      onRehydrateStorage: () => (state) => {
        // Restoring sets the number locale, not the document language.
        if (state) setLocale(state.lang);
      },
    },
  ),
);

export function getLang(): Lang {
  return useLangStore.getState().lang;
}

export function setLang(lang: string | null | undefined): void {
  useLangStore.getState().setLang(lang === 'en' ? 'en' : 'it');
}

/** Fills "{key}" with the param (numbers in the language's format) and "{key|one|other}" with the plural form for it. */
export function fill(text: string, params?: Params): string {
  return fillText(text, params);
}

export type TFn<K extends string = string> = (key: K | (string & {}), params?: Params) => string;

export function lookup(dict: Dict, lang: Lang, key: string, params?: Params): string {
  const own = (dict[lang] as Record<string, string>)[key];
  const text = own ?? (dict.it as Record<string, string>)[key] ?? key;
  return fill(text, params);
}

/** A lookup over one module's dictionary that follows the current language. */
export function makeT<K extends string>(dict: Dict<K>): { (key: K | (string & {}), params?: Params): string; use: () => TFn<K> } {
  const fn = (key: string, params?: Params) => lookup(dict as Dict, getLang(), key, params);
  const use = () => {
    const lang = useLangStore((s) => s.lang);
    return (key: string, params?: Params) => lookup(dict as Dict, lang, key, params);
  };
  return Object.assign(fn, { use });
}

/** Both-language records outside dictionaries ({it, en} per code). */
export function bi(rec: { it: string; en: string } | undefined, lang: Lang, fallback: string): string {
  return rec ? rec[lang] : fallback;
}
