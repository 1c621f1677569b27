// The report print page mounts no global hook and subscribes to no event.
export default function PrintReport() {
  return null;
}
