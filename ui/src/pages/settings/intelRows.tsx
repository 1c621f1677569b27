// The intelligence section's rows that talk to the core directly: the
// provider's API key (held only in this component's state and sent by a
// direct call) and the reachability of the local model.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { KeyRound } from 'lucide-react';
import { intelligence, isDesktop } from '../../commands';
import { platformName } from '../../platform';
import { Button } from '../../ui/basic';
import { TextInput } from '../../ui/form';
import { toast } from '../../ui/toast';
import { pairDict } from '../../ui/pairDict';
import type { AiStatus } from '../intelligence/model';
import { Row } from './Page';
import './intelRows.css';

const win = platformName === 'windows';

export const aiT = pairDict({
  keyLabel: ['Chiave API', 'API key'],
  keyHint: win
    ? ['Salvata solo in Windows Credential Manager: Kavro non la mostra più e non la scrive in database, log o backup.', 'Stored only in Windows Credential Manager: Kavro never shows it again and never writes it to the database, logs or backups.']
    : [
        'Salvata solo nel portachiavi di sistema (Secret Service) o nel file cifrato del tuo utente: Kavro non la mostra più e non la scrive in database, log o backup.',
        'Stored only in the system keyring (Secret Service) or in your user’s encrypted file: Kavro never shows it again and never writes it to the database, logs or backups.',
      ],
  keyStored: ['Chiave salvata', 'Key stored'],
  keyNone: ['Nessuna chiave salvata', 'No key stored'],
  keyDelete: ['Elimina chiave', 'Delete key'],
  keySave: ['Salva chiave', 'Save key'],
  keyLength: ['La chiave deve avere tra 8 e 400 caratteri.', 'The key must be 8 to 400 characters long.'],
  keySaved: win
    ? ['Chiave salvata in Windows Credential Manager', 'Key stored in Windows Credential Manager']
    : ['Chiave salvata nel portachiavi di sistema o nel file cifrato del tuo utente', 'Key stored in the system keyring or in your user’s encrypted file'],
  keyDeleted: ['Chiave eliminata', 'Key deleted'],
  statusLabel: ['Stato del modello locale', 'Local model status'],
  statusUnknown: ['Non verificato', 'Not checked'],
  statusOk: ['Raggiungibile · {n} {n|modello installato|modelli installati}', 'Reachable · {n} installed {n|model|models}'],
  statusDown: ["Non raggiungibile all'indirizzo salvato", 'Not reachable at the saved address'],
  statusSaveFirst: ['Salva le impostazioni per verificare il nuovo indirizzo.', 'Save the settings to check the new address.'],
  check: ['Verifica', 'Check'],
});

/** The core's rule: between 8 and 400 bytes of UTF-8 once trimmed. */
export function apiKeyLengthOk(text: string): boolean {
  const n = new TextEncoder().encode(text.trim()).length;
  return n >= 8 && n <= 400;
}

export const useAiStatus = () => useQuery({ queryKey: ['ai_status'], queryFn: () => intelligence.status<AiStatus>(), enabled: isDesktop(), staleTime: 60_000 });

export function ApiKeyRow() {
  const t = aiT.use();
  const qc = useQueryClient();
  const status = useAiStatus();
  // The key lives only here: never in a query key, a store, the address or a toast.
  const [key, setKey] = useState('');
  const [error, setError] = useState(false);
  const [busy, setBusy] = useState<'save' | 'delete' | null>(null);
  const present = status.data?.apiKeyPresent === true;
  const save = async () => {
    const k = key.trim();
    if (!apiKeyLengthOk(k)) {
      setError(true);
      return;
    }
    setBusy('save');
    try {
      await intelligence.setApiKey(k);
      setKey('');
      setError(false);
      toast.success(t('keySaved'));
      void qc.invalidateQueries({ queryKey: ['ai_status'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
    }
  };
  const remove = async () => {
    setBusy('delete');
    try {
      await intelligence.deleteApiKey();
      toast.success(t('keyDeleted'));
      void qc.invalidateQueries({ queryKey: ['ai_status'] });
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
    }
  };
  return (
    <Row
      id="apiKey"
      label={t('keyLabel')}
      hint={
        <>
          {t('keyHint')}{' '}
          <span className="k-set-keystate" data-key-state={status.data ? (present ? 'stored' : 'none') : 'loading'}>
            <KeyRound size={12} aria-hidden="true" /> {status.data ? t(present ? 'keyStored' : 'keyNone') : '…'}
          </span>
        </>
      }
      error={error ? t('keyLength') : undefined}
    >
      <div className="k-set-inline">
        <TextInput
          type="password"
          autoComplete="off"
          spellCheck={false}
          aria-label={t('keyLabel')}
          placeholder={present ? '••••••••' : undefined}
          value={key}
          onChange={(e) => setKey(e.target.value)}
        />
        {present && (
          <Button disabled={busy !== null} loading={busy === 'delete'} onClick={() => void remove()}>
            {t('keyDelete')}
          </Button>
        )}
        <Button variant="primary" disabled={busy !== null || key.trim() === ''} loading={busy === 'save'} onClick={() => void save()}>
          {t('keySave')}
        </Button>
      </div>
    </Row>
  );
}

export function LocalStatusRow({ draftUrl, savedUrl, savedEnabled }: { draftUrl: string; savedUrl: string; savedEnabled: boolean }) {
  const t = aiT.use();
  const status = useAiStatus();
  const s = status.data;
  const text = !s || s.localLlmReachable === null ? t('statusUnknown') : s.localLlmReachable ? t('statusOk', { n: s.models.length }) : t('statusDown');
  const hint = draftUrl.trim() !== savedUrl.trim() || !savedEnabled ? t('statusSaveFirst') : (s?.models ?? []).slice(0, 6).join(' · ');
  return (
    <Row id="localStatus" label={t('statusLabel')} hint={hint || undefined}>
      <div className="k-set-inline">
        <span className={s?.localLlmReachable === false ? 'k-set-warn' : undefined} data-local-state={!s || s.localLlmReachable === null ? 'unknown' : s.localLlmReachable ? 'ok' : 'down'}>
          {text}
        </span>
        <Button size="sm" loading={status.isFetching} onClick={() => void status.refetch()}>
          {t('check')}
        </Button>
      </div>
    </Row>
  );
}
