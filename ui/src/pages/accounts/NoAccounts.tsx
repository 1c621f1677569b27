// What a page shows while there is no account at all: the ways in (add an
// account, import a file, load the demo) instead of "change the filters".
import { useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useNavigate } from 'react-router';
import { core } from '../../commands';
import { useAccounts } from '../../query/shared';
import { Button, Card, EmptyState } from '../../ui/basic';
import { pairDict } from '../../ui/pairDict';
import { toast } from '../../ui/toast';

const t = pairDict({
  title: ['Nessun conto collegato', 'No linked account'],
  hint: [
    'Collega un exchange o un broker con credenziali di sola lettura, oppure importa un file di report. Per provare Kavro senza dati tuoi, carica i dati demo.',
    'Link an exchange or broker with read-only credentials, or import a report file. To try Kavro without your own data, load the demo data.',
  ],
  add: ['Aggiungi conto', 'Add account'],
  import: ['Importa file', 'Import file'],
  demo: ['Carica i dati demo', 'Load demo data'],
  demoLoaded: ['Dati demo caricati: {n} esecuzioni sintetiche', 'Demo data loaded: {n} synthetic executions'],
});

/** True while the account list has not come yet (a start page waits for it rather than flash its own empty view). */
export function useAccountsPending(): boolean {
  return useAccounts().isPending;
}

/** True once the account list is known and holds no account, archived ones included. */
export function useNoAccounts(): boolean {
  const q = useAccounts();
  return q.isSuccess && !q.isPlaceholderData && Array.isArray(q.data) && q.data.length === 0;
}

export function NoAccountsStart({ onAdd, onImport }: { onAdd?: () => void; onImport?: () => void }) {
  const tr = t.use();
  const nav = useNavigate();
  const qc = useQueryClient();
  const [busy, setBusy] = useState(false);
  const demo = async () => {
    setBusy(true);
    try {
      const n = await core.demoEnable<number>();
      toast.success(tr('demoLoaded', { n }));
      void qc.invalidateQueries();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card>
      <div data-no-accounts="">
        <EmptyState
          title={tr('title')}
          hint={tr('hint')}
          action={
            <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap', justifyContent: 'center' }}>
              <Button onClick={onImport ?? (() => nav('/accounts?import=1'))}>{tr('import')}</Button>
              <Button loading={busy} onClick={() => void demo()}>
                {tr('demo')}
              </Button>
              <Button variant="primary" onClick={onAdd ?? (() => nav('/accounts?add=1'))}>
                {tr('add')}
              </Button>
            </div>
          }
        />
      </div>
    </Card>
  );
}
