// Imported first by the entry: the database opens while the rest of the page's modules evaluate and
// React builds the shell, and the root's font stack is pruned before anything is laid out.
import { bootEarly } from './databaseStart';
import { pruneRootFontStack } from './fontStack';

bootEarly();
pruneRootFontStack();
