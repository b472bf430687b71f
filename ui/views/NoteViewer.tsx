import type { CSSProperties } from 'react';

export interface NoteViewerProps {
  text: string;
  onClose(): void;
}

const BUTTON: CSSProperties = { flex: 1, padding: '8px 16px', borderRadius: '4px' };

/** Shows a note as literal text, line breaks kept, and copies it. */
export function NoteViewer({ text, onClose }: NoteViewerProps) {
  const copy = () => {
    // The confirmation does not wait for the clipboard, and a failed write is not reported.
    try {
      void navigator.clipboard?.writeText(text).catch(() => {});
    } catch {
      // no clipboard in this context
    }
    alert('备注已复制到剪贴板');
  };
  return (
    <div>
      <div
        className="note-text"
        style={{
          padding: '16px',
          borderRadius: '8px',
          marginBottom: '16px',
          maxHeight: '400px',
          overflowY: 'auto',
          whiteSpace: 'pre-wrap',
          wordWrap: 'break-word',
          overflowWrap: 'break-word',
          lineHeight: 1.6,
        }}
      >
        {text}
      </div>
      <div style={{ display: 'flex', gap: '8px' }}>
        <button
          type="button"
          style={{ ...BUTTON, border: '1px solid #3b82f6', background: 'white', color: '#1d6ff5' }}
          onClick={copy}
        >
          📋 复制备注
        </button>
        <button type="button" className="panel-control" style={{ ...BUTTON, border: '1px solid #ddd' }} onClick={onClose}>
          关闭
        </button>
      </div>
    </div>
  );
}
