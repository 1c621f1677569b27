// Icons drawn once and then copied. A list of 200 accounts draws about a
// thousand icons; through the icon library each one is two components and an
// element per path, which made up a large share of the page's first draw. Here
// the library draws each icon once, off screen, and every copy is one <svg>
// with the same attributes whose inner nodes are cloned from that drawing.
import { createElement, type ReactElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import type { LucideIcon, LucideProps } from 'lucide-react';

/** The DOM attribute names the library writes, as React spells them. */
const REACT_NAME: Record<string, string> = {
  class: 'className',
  'stroke-width': 'strokeWidth',
  'stroke-linecap': 'strokeLinecap',
  'stroke-linejoin': 'strokeLinejoin',
  'vector-effect': 'vectorEffect',
};

interface Frozen {
  props: Record<string, string>;
  /** Fills a copy with clones of the drawn icon's inner nodes (React draws none there). */
  fill: (el: SVGSVGElement | null) => void;
}

function freeze(Icon: LucideIcon, props: LucideProps): Frozen | null {
  if (typeof document === 'undefined') return null;
  const box = document.createElement('div');
  const root = createRoot(box);
  try {
    flushSync(() => root.render(createElement(Icon, props)));
    const svg = box.firstElementChild;
    if (!svg) return null;
    const attrs: Record<string, string> = {};
    for (const a of Array.from(svg.attributes)) {
      const name = REACT_NAME[a.name] ?? a.name;
      // An attribute React would spell differently from the library: draw this icon through the library.
      if (name.includes('-') && !name.startsWith('aria-') && !name.startsWith('data-')) return null;
      attrs[name] = a.value;
    }
    const inner = document.createDocumentFragment();
    for (const node of Array.from(svg.childNodes)) inner.append(node.cloneNode(true));
    const fill = (el: SVGSVGElement | null) => {
      if (el && !el.firstChild) el.append(inner.cloneNode(true));
    };
    return { props: attrs, fill };
  } catch {
    return null;
  } finally {
    root.unmount();
  }
}

/**
 * A component drawing `Icon` with fixed `props`, as the library would draw it.
 * The drawing to copy is made by `prepareIcons`, outside any render; until
 * then, and wherever it cannot be made, the library's icon is drawn.
 */
export function frozenIcon(Icon: LucideIcon, props: LucideProps = {}): () => ReactElement {
  let frozen: Frozen | null | undefined;
  registry.push(() => {
    if (frozen === undefined) frozen = freeze(Icon, props);
  });
  return function FrozenIcon() {
    if (!frozen) return createElement(Icon, props);
    return createElement('svg', { ...frozen.props, ref: frozen.fill });
  };
}

const registry: (() => void)[] = [];

/** Makes every copy declared so far; call outside rendering (module load). */
export function prepareIcons(): void {
  for (const p of registry) p();
}
