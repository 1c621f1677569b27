// Sentences that state facts about the operating system the program runs on.
// The build picks one table; this build ships the Linux program.

interface PlatformTexts {
  notDesktopError: string;
  notDesktopHint: string;
  /** How to reach the data again from a browser tab, where the program says so. */
  notDesktopHow: string | null;
}

const windows: PlatformTexts = {
  notDesktopError: 'Kavro funziona come applicazione desktop: avvia Kavro.exe.',
  notDesktopHint: 'Avvia Kavro.exe: questa pagina non ha accesso ai dati.',
  notDesktopHow: null,
};

const linux: PlatformTexts = {
  notDesktopError: 'Kavro funziona come applicazione desktop: avvia Kavro.',
  notDesktopHint: 'Avvia Kavro: questa pagina non ha accesso ai dati.',
  // A browser tab's login code is used once and expires: a new one is asked for.
  notDesktopHow: 'Il codice di accesso di questa scheda non è più valido. Se Kavro è in esecuzione, esegui «kavro --open-url» in un terminale per un nuovo indirizzo; altrimenti avvia di nuovo «kavro».',
};

export const platformName: 'linux' | 'windows' = import.meta.env.VITE_KAVRO_PLATFORM === 'windows' ? 'windows' : 'linux';

export const platformTexts: PlatformTexts = platformName === 'windows' ? windows : linux;
