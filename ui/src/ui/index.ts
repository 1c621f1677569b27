export * from './basic';
export * from './overlay';
export * from './form';
export * from './values';
export * from './DataTable';
export * from './analysisKit';
export { toast, ToastHost, useToasts } from './toast';
