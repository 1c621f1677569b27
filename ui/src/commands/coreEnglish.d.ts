// The core's English table, read from the core's source when the page is built.
declare module 'virtual:core-english' {
  const table: { exact: [string, string][]; templates: [string, string][] };
  export default table;
}
