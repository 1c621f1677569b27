// Screenshot thumbnails. An image is shown only when the core hands back one
// of the four image data URLs, and then as an object URL freed on unmount, so
// no other text becomes an image source and no 15 MB string sits in the page.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { ImageOff, Trash2 } from 'lucide-react';
import { analysis } from '../../commands/analysis';
import { isDesktop } from '../../commands';
import { Button, Spinner } from '../../ui/basic';
import { Modal } from '../../ui/overlay';
import type { JournalAttachment } from '../explorer/types';
import { jT } from './dict';
import { dataUrlToBlob } from './model';

// The object URL of an image data URL (undefined while loading, null for any
// other text), revoked when the data changes or the component goes.
export function useObjectUrl(dataUrl: string | undefined): string | null | undefined {
  const [url, setUrl] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (dataUrl === undefined) {
      setUrl(undefined);
      return;
    }
    const blob = typeof dataUrl === 'string' ? dataUrlToBlob(dataUrl) : null;
    if (!blob) {
      setUrl(null);
      return;
    }
    const u = URL.createObjectURL(blob);
    setUrl(u);
    return () => URL.revokeObjectURL(u);
  }, [dataUrl]);
  return url;
}

function Thumb({ a, onDelete, load }: { a: JournalAttachment; onDelete?: (a: JournalAttachment) => void; load: (id: number) => Promise<string> }) {
  const t = jT.use();
  const q = useQuery({ queryKey: ['journal_attachment', a.id], queryFn: () => load(a.id), enabled: isDesktop(), staleTime: Infinity });
  const url = useObjectUrl(q.data);
  const [big, setBig] = useState(false);
  return (
    <figure className="x-thumb">
      <button type="button" className="x-thumb__img" onClick={() => url && setBig(true)} aria-label={t('ed.shots.view', { name: a.fileName })} disabled={!url}>
        {url === undefined ? <Spinner /> : url === null ? <ImageOff aria-label={t('ed.shots.bad')} /> : <img src={url} alt={a.fileName} />}
      </button>
      <figcaption>
        <span className="x-ellipsis" title={a.fileName}>
          {a.fileName}
        </span>
        {onDelete && <Button size="sm" variant="ghost" iconOnly icon={<Trash2 />} label={t('ed.shots.delete')} title={t('ed.shots.delete')} onClick={() => onDelete(a)} />}
      </figcaption>
      <Modal open={big} onClose={() => setBig(false)} wide title={t('ed.shots.view', { name: a.fileName })}>
        {url && <img className="x-shot" src={url} alt={a.fileName} />}
      </Modal>
    </figure>
  );
}

export function Thumbnails({ items, onDelete, load = (id) => analysis.journalAttachment<string>(id) }: { items: JournalAttachment[]; onDelete?: (a: JournalAttachment) => void; load?: (id: number) => Promise<string> }) {
  const t = jT.use();
  if (items.length === 0) return <p className="secondary">{t('ed.shots.none')}</p>;
  return (
    <div className="x-thumbs">
      {items.map((a) => (
        <Thumb key={a.id} a={a} onDelete={onDelete} load={load} />
      ))}
    </div>
  );
}
