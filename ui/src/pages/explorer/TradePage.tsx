// A trade's address opens the explorer with that trade's sheet in the drawer.
export { default } from './Page';
