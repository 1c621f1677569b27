import { describe, expect, it } from 'vitest';
import { italianSentences, machineForms } from '../../e2e/languageRules.mjs';

// The page checks' own rules: they must find the forms a page got wrong and
// pass the forms it writes.
describe('page language rules', () => {
  it.each([
    ['Metodo dei bin: freedman_diaconis · 120 osservazioni', 1],
    ['Giorno migliore 2024-04-12: 2077.88', 2],
    ['Dimensione 484.0 KB', 1],
    ['Perdita giornaliera 12/04/2024 −1.234,56 $ · 12,5 %', 0],
    ['1.234 operazioni · Kavro 1.2.3 · mt5_report.html · 127.0.0.1', 0],
  ])('Italian page: %s', (text, n) => {
    expect(machineForms(text)).toHaveLength(n);
  });

  it.each([
    ['Valuta di quotazione non nota', 1],
    ['Obiettivo raggiunto: il rispetto di tutte le regole non è verificabile con i dati disponibili', 1],
    ["Le operazioni sono considerate indipendenti\nNessun cambio di regime", 2],
    ['Quote currency not known · Annulla · Chiudi', 0],
    ['Manuale · Dati di riferimento · Binance', 0],
  ])('English page: %s', (text, n) => {
    expect(italianSentences(text)).toHaveLength(n);
  });
});
