import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { BookmarkEditor } from './BookmarkEditor';

const nothing = () => {};
const refused = () => Promise.resolve(false);

/**
 * Renders the add dialog's form once into an element that is never in the document, and takes it
 * down again in the same task. The engine compiles a function when it is first called: the first
 * dialog of a session spent 25-45 ms in the form's code against 10-15 ms for the next ones, and
 * that difference is paid here, while the user has not yet asked for it. Nothing of it reaches the
 * page: no listener outlives the task, nothing is focused, nothing is stored or fetched (an empty
 * address is never looked up, and without a list no address keys are worked out).
 */
export function rehearseEditor(): void {
  const host = document.createElement('div');
  const root = createRoot(host);
  try {
    flushSync(() =>
      root.render(
        <BookmarkEditor
          editing={null}
          customCategories={[]}
          onCategoriesChange={nothing}
          browsers={[]}
          onAdd={refused}
          onUpdate={refused}
          onClose={nothing}
        />,
      ),
    );
  } finally {
    root.unmount();
  }
}
