// Asks what to keep when the stored journal is newer than the form being saved.
import { formatDateTime } from '../../format';
import { pairDict } from '../../ui/pairDict';
import { Button } from '../../ui/basic';
import { Modal } from '../../ui/overlay';
import type { ConflictRow } from './conflict';

export const conflictT = pairDict({
  title: ['Salvato altrove nel frattempo', 'Saved elsewhere meanwhile'],
  lead: [
    'Questa nota è stata salvata da un’altra finestra ({time}) dopo che hai iniziato a modificarla. Confronta le due versioni e scegli cosa tenere.',
    'This note was saved from another window ({time}) after you started editing it. Compare the two versions and choose what to keep.',
  ],
  field: ['Campo', 'Field'],
  stored: ['Versione salvata', 'Saved version'],
  mine: ['Le tue modifiche', 'Your changes'],
  keepMine: ['Salva le mie modifiche', 'Save my changes'],
  takeStored: ['Usa la versione salvata', 'Use the saved version'],
  cancel: ['Annulla', 'Cancel'],
});

export function ConflictDialog({
  open,
  rows,
  storedAt,
  timezone,
  label,
  busy,
  onKeepMine,
  onTakeStored,
  onCancel,
}: {
  open: boolean;
  rows: ConflictRow[];
  storedAt: number;
  timezone?: string;
  label: (field: string) => string;
  busy?: boolean;
  onKeepMine: () => void;
  onTakeStored: () => void;
  onCancel: () => void;
}) {
  const t = conflictT.use();
  return (
    <Modal
      open={open}
      wide
      onClose={onCancel}
      title={t('title')}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel}>
            {t('cancel')}
          </Button>
          <Button onClick={onTakeStored}>{t('takeStored')}</Button>
          <Button variant="primary" loading={busy} onClick={onKeepMine}>
            {t('keepMine')}
          </Button>
        </>
      }
    >
      <div data-journal-conflict="">
        <p className="secondary">{t('lead', { time: formatDateTime(storedAt, timezone) })}</p>
        <table className="e-minitable x-conflict">
          <thead>
            <tr>
              <th scope="col">{t('field')}</th>
              <th scope="col">{t('stored')}</th>
              <th scope="col">{t('mine')}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.field} data-field={r.field}>
                <th scope="row">{label(r.field)}</th>
                <td className="x-pre" data-side="stored">
                  {r.stored || '—'}
                </td>
                <td className="x-pre" data-side="mine">
                  {r.mine || '—'}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Modal>
  );
}
