import './app/boot';
import './app/firstLayout';
import { createRoot } from 'react-dom/client';
import App from './app/App';
import { earlyBoardIn } from './app/databaseStart';
import './styles/index.css';

// A slow start (a file being mended) still shows the shell soon.
const SHELL_AT_THE_LATEST_MS = 200;

const root = createRoot(document.getElementById('root')!);
void earlyBoardIn(SHELL_AT_THE_LATEST_MS).then(() => root.render(<App />));
