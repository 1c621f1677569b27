// Not built yet: the shell with an empty content area.
export default function Page() {
  return null;
}
