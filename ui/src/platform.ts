// Sentences that state facts about the operating system the program runs on.
// The build picks one table; this build ships the Linux program.

interface PlatformTexts {
  notDesktopError: string;
  notDesktopHint: string;
}

const windows: PlatformTexts = {
  notDesktopError: 'Kavro funziona come applicazione desktop: avvia Kavro.exe.',
  notDesktopHint: 'Avvia Kavro.exe: questa pagina non ha accesso ai dati.',
};

const linux: PlatformTexts = {
  notDesktopError: 'Kavro funziona come applicazione desktop: avvia Kavro.',
  notDesktopHint: 'Avvia Kavro: questa pagina non ha accesso ai dati.',
};

export const platformName: 'linux' | 'windows' = import.meta.env.VITE_KAVRO_PLATFORM === 'windows' ? 'windows' : 'linux';

export const platformTexts: PlatformTexts = platformName === 'windows' ? windows : linux;
