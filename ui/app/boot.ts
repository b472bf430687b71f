// Imported first by the entry: the database opens while the rest of the page's modules evaluate and
// React builds the shell.
import { bootEarly } from './databaseStart';

bootEarly();
