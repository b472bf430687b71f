import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { KEY_SLICE_MS, prepareAddressKeysInSlices } from '../data/address';
import { backupNow, listBackups, restoreBackup } from '../data/backups';
import { DEFAULT_CATEGORY, importSummary } from '../data/bookmarkFile';
import { useBookmarkStore } from '../data/bookmarkStore';
import { chooseBookmarkFile, exportBookmarks, importBookmarkFile } from '../data/bookmarkTransfer';
import { checkWrites, upgradeSchema } from '../data/database';
import { failureText } from '../data/errorText';
import { invoke } from '../data/invoke';
import { readPreferences, storeCustomCategories } from '../data/preferences';
import { useSaveBlockedText } from '../data/saveStatus';
import { filterBookmarks } from '../data/search';
import type { Bookmark, BrowserInfo, CategoryDef } from '../data/types';
import {
  ThemeEditor,
  ThemePicker,
  TimerDisplay,
  TimerSetup,
  startTheme,
  useTheme,
  useTimer,
} from '../personalization';
import { Board } from '../views/Board';
import { BookmarkEditor } from '../views/BookmarkEditor';
import { lastCardFocus, requestCardFocus } from '../views/cardFocus';
import { BUILT_IN_CATEGORIES, withImportedCategories } from '../views/categories';
import { CategoryChips } from '../views/CategoryChips';
import { useFocusReturn } from '../views/dialogKeyboard';
import { nextLayout, type LayoutId } from '../views/layouts';
import { NoteViewer } from '../views/NoteViewer';
import { SearchField } from '../views/SearchField';
import { AppHeader, ContentArea, InitialisingScreen, ModalFrame, modalTitle, type ModalKind } from '../views/Shell';
import { useBoardFilter } from './boardFilter';
import { BackupManager, TransferMenu, type TransferActions } from '../views/TransferDialog';
import { useOrdering } from './ordering';
import { useLinkCheck } from './linkCheckRun';
import { listTally } from '../data/listTally';
import { LinkCheckBar, LinkCheckDialog } from '../views/LinkCheck';
import { BulkTitlesBar, BulkTitlesDialog } from '../views/BulkTitles';
import { needsTitle, useBulkTitles } from './bulkTitles';
import { LiveRegion, useAnnounce } from '../views/liveRegion';
import { PROJECT_PAGE_URL } from './settings';
import { useIntake } from './intake';
import { syncStatusText, useSync } from '../sync/useSync';
import { SyncDialog } from '../views/SyncDialog';
import type { AddDraft } from '../data/incoming';
import { FromBrowserDialog } from '../views/FromBrowserDialog';
import { TagClickContext, TagRow } from '../views/TagChips';
import { TagManager } from '../views/TagManager';
import { earlyBoard, takeBoot } from './databaseStart';
import { useFirstScreenReport } from './firstScreen';
import { checkDatabase, isDamageError, onDatabaseDamage, openBackupFolder, type RecoveryReport } from '../data/recovery';
import { RecoveryNotice } from '../views/RecoveryNotice';

/** After the board has settled: the start's own work (the cards around the view, their icons) first. */
const ADDRESS_KEYS_DELAY_MS = 1000;

export default function App() {
  // A board read before this first render is shown by it: no screen of its own for the opening.
  const [firstBoard] = useState(earlyBoard);
  const [databaseReady, setDatabaseReady] = useState(firstBoard !== null);
  const [layout, setLayout] = useState<LayoutId>('cards');
  // Read before the first render, so that the board's first frame has the stored timer and categories.
  const [prefs] = useState(() => readPreferences(localStorage));
  const [customCategories, setCustomCategories] = useState<CategoryDef[]>(() => prefs.customCategories ?? []);
  const [detectedBrowsers, setDetectedBrowsers] = useState<BrowserInfo[]>([]);
  const [modalOpen, setModalOpen] = useState(false);
  const [modalKind, setModalKind] = useState<ModalKind>('bookmark');
  const [editingBookmark, setEditingBookmark] = useState<Bookmark | null>(null);
  const [noteText, setNoteText] = useState('');
  const [draft, setDraft] = useState<AddDraft | null>(null);
  const [recovery, setRecovery] = useState<RecoveryReport | null>(null);
  const [recovering, setRecovering] = useState(false);
  const store = useBookmarkStore(firstBoard);
  const saveBlocked = useSaveBlockedText();
  const started = useRef(false);

  // Start-up. Declared before useTheme/useTimer on purpose: effects run in declaration order, and
  // applying the theme writes "theme" to storage, so the stored value must be taken first.
  useEffect(() => {
    if (started.current) return;
    started.current = true;

    if (prefs.theme) themeControl.setTheme(prefs.theme);
    if (prefs.customTheme) themeControl.setCustomTheme(prefs.customTheme);

    invoke<BrowserInfo[]>('detect_browsers').then(
      (browsers) => {
        console.log('检测到浏览器:', browsers);
        setDetectedBrowsers(Array.isArray(browsers) ? browsers : []);
      },
      (error) => console.error('检测浏览器失败:', error),
    );

    console.log('开始初始化数据库...');
    const boot = takeBoot();
    boot.start.then(
      (start) => {
        console.log('数据库初始化成功');
        if (start.report) setRecovery(start.report);
        if (start.unmended) alert(failureText('书签数据库已损坏，无法自动修复', start.unmended));
        console.log('数据库已初始化，开始加载书签...');
        // The list was asked for as soon as the file was open; taken in this same turn, the board
        // and the ready state come in one render instead of a render and an effect apart. The
        // board the first render showed is the whole list already.
        const listed = firstBoard ? Promise.resolve() : loadBookmarks(boot.readFirstList);
        void listed.then(() => {
          // The start's check did not finish in its time: it runs in full once the board shows.
          if (start.checkLater) void recoverNow();
        });
        // That read may have failed before anyone listened for damage: it is mended all the same.
        boot.firstList.catch((error: unknown) => {
          if (isDamageError(error)) void recoverNow();
        });
        setDatabaseReady(true);
      },
      (error: unknown) => {
        console.error('数据库初始化失败:', error);
        alert(failureText('数据库初始化失败', error));
      },
    );
    // Runs once; the hooks it restores through are declared below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const themeControl = useTheme(startTheme());
  const timer = useTimer(undefined, prefs);
  const ordering = useOrdering(store);
  const { loadBookmarks, deleteBookmark, addBookmark, updateBookmark, changeTag } = store;
  const categoryDefinitions = useMemo(() => [...BUILT_IN_CATEGORIES, ...customCategories], [customCategories]);
  const filter = useBoardFilter(store.bookmarks, categoryDefinitions);
  const linkCheck = useLinkCheck(store.recordLinkResults);
  const linkCounts = listTally(store.bookmarks).links;
  const bulkTitles = useBulkTitles(store.recordPageTitles);
  // The duplicate hint needs every address's key. Worked out in the background a while after the
  // list changes, a new bookmark's first keystroke finds them ready even on a very long list.
  useEffect(() => prepareAddressKeysInSlices(store.bookmarks, KEY_SLICE_MS, ADDRESS_KEYS_DELAY_MS), [store.bookmarks]);
  useFocusReturn(modalOpen);
  const intake = useIntake(databaseReady, !modalOpen);
  // The user's own categories travel with the collection; preferences stay on this computer.
  const syncedCategories = useMemo(
    () => ({
      read: () => readPreferences(localStorage).customCategories ?? [],
      write: (list: CategoryDef[]) => {
        storeCustomCategories(list);
        setCustomCategories(list);
      },
    }),
    [],
  );
  const sync = useSync(store, databaseReady, syncedCategories);

  // One recovery at a time, whoever notices the damage; the board then reads the mended file.
  const recoveringRef = useRef(false);
  const recoverNow = useCallback(async () => {
    if (recoveringRef.current) return;
    recoveringRef.current = true;
    setRecovering(true);
    try {
      const answer = await checkDatabase('now');
      if (answer.state === 'recovered') {
        setRecovery(answer.report);
        // The copy it came back from may come from an older version: it is brought up to date as a start would.
        await upgradeSchema();
        await loadBookmarks();
      }
    } catch (error) {
      console.error('修复数据库失败:', error);
      alert(failureText('书签数据库已损坏，无法自动修复', error));
    } finally {
      recoveringRef.current = false;
      setRecovering(false);
    }
  }, [loadBookmarks]);

  useEffect(() => {
    if (!databaseReady) return undefined;
    return onDatabaseDamage(() => void recoverNow());
  }, [databaseReady, recoverNow]);

  useFirstScreenReport(databaseReady && !store.loading);
  useAnnounce(store.error);
  // The save-blocked banner is a status line of its own.
  useAnnounce(linkCheck.error);

  useEffect(() => {
    if (!databaseReady) return;
    // The bookmarks show either way; the answer only decides whether the banner says why changes
    // cannot be saved.
    checkWrites().catch((error: unknown) => console.error('检查数据库能否写入失败:', error));
  }, [databaseReady]);

  const openModal = useCallback((kind: ModalKind) => {
    setModalKind(kind);
    setModalOpen(true);
  }, []);
  const closeModal = useCallback(() => setModalOpen(false), []);
  const closeEditor = useCallback(() => {
    setModalOpen(false);
    setEditingBookmark(null);
    setDraft(null);
  }, []);
  // Addresses from outside open the add dialog one at a time, each once the dialog before is closed.
  const { waiting: intakeWaiting, takeNext: takeNextDraft } = intake;
  useEffect(() => {
    if (modalOpen || intakeWaiting.length === 0) return;
    const next = takeNextDraft();
    if (!next) return;
    setEditingBookmark(null);
    setDraft(next);
    openModal('bookmark');
  }, [modalOpen, intakeWaiting, takeNextDraft, openModal]);

  // Stable across renders so that the memoised cards skip renders caused by unrelated state.
  const onEdit = useCallback(
    (bookmark: Bookmark) => {
      setEditingBookmark(bookmark);
      openModal('bookmark');
    },
    [openModal],
  );
  const onDelete = useCallback((id: number) => void deleteBookmark(id), [deleteBookmark]);
  const onViewNote = useCallback(
    (note: string) => {
      setNoteText(note);
      openModal('viewNote');
    },
    [openModal],
  );

  // Escape goes back to the card the user was on, when the board still shows it, else to the first.
  const leaveSearch = (cleared: boolean) => {
    const next = cleared ? filterBookmarks(store.bookmarks, { query: '', category: filter.category, tag: filter.tag }) : filter.shown;
    const last = lastCardFocus();
    const target = cleared && next.some((bookmark) => bookmark.id === last) ? last : (next[0]?.id ?? null);
    if (target === null) (document.activeElement as HTMLElement | null)?.blur();
    requestCardFocus(target);
  };
  // The newest list, for adding imported categories without a stale closure.
  const customCategoriesRef = useRef(customCategories);
  customCategoriesRef.current = customCategories;

  const transferActions = useMemo<TransferActions>(
    () => ({
      importFile: async (onProgress, signal) => {
        const file = await chooseBookmarkFile();
        if (!file) return null;
        const plan = await importBookmarkFile(file.pieces, (phase, count) => onProgress({ phase, count }), undefined, signal);
        // The editor offers every category the file brought in.
        const categories = withImportedCategories(customCategoriesRef.current, plan.categories, DEFAULT_CATEGORY);
        if (categories !== customCategoriesRef.current) {
          storeCustomCategories(categories);
          setCustomCategories(categories);
        }
        onProgress({ phase: 'reload', count: plan.stored });
        await loadBookmarks();
        return importSummary(plan);
      },
      exportFile: () => exportBookmarks(),
      listBackups,
      backupNow,
      restoreBackup: async (name) => {
        const { before } = await restoreBackup(name);
        // A copy made by an older version (before tags, say) is brought up to date as a start would.
        await upgradeSchema();
        await loadBookmarks();
        return before;
      },
    }),
    [loadBookmarks],
  );

  const openTags = useCallback(() => openModal('tags'), [openModal]);

  const openProjectPage = useCallback(() => {
    invoke('plugin:opener|open_url', { url: PROJECT_PAGE_URL }).catch((error) =>
      console.error('打开GitHub链接失败:', error),
    );
  }, []);

  if (!databaseReady) return <InitialisingScreen />;

  const { theme, customTheme, setTheme, setCustomTheme } = themeControl;

  const modalBody = () => {
    switch (modalKind) {
      case 'theme':
        return (
          <ThemePicker
            theme={theme}
            onSelect={(id) => {
              setTheme(id);
              closeModal();
            }}
            onCustomize={() => setModalKind('themeEditor')}
            onClose={closeModal}
          />
        );
      case 'themeEditor':
        return (
          <ThemeEditor
            customTheme={customTheme}
            onChange={setCustomTheme}
            onApply={() => {
              // The editor has stored the record already.
              setTheme('custom');
              closeModal();
            }}
            onBack={() => setModalKind('theme')}
          />
        );
      case 'timer':
        return (
          <TimerSetup
            style={timer.style}
            onStyleChange={timer.setStyle}
            onStart={(mode, moment) => {
              timer.start(mode, moment);
              closeModal();
            }}
            onCancel={closeModal}
          />
        );
      case 'viewNote':
        return <NoteViewer text={noteText} onClose={closeModal} />;
      case 'transfer':
        return (
          <TransferMenu
            actions={transferActions}
            onOpenBackups={() => setModalKind('backups')}
            onOpenFromBrowser={() => setModalKind('fromBrowser')}
            onClose={closeModal}
          />
        );
      case 'sync':
        return <SyncDialog sync={sync} onClose={closeModal} />;
      case 'fromBrowser':
        return <FromBrowserDialog onBack={() => setModalKind('transfer')} onClose={closeModal} />;
      case 'backups':
        return <BackupManager actions={transferActions} onBack={() => setModalKind('transfer')} onClose={closeModal} />;
      case 'tags':
        return (
          <TagManager
            tags={filter.tags}
            selected={filter.tag}
            onShow={(key) => {
              filter.toggleTag(key);
              closeModal();
            }}
            onRename={(fromKey, to) => changeTag(fromKey, to)}
            onDelete={(key) => changeTag(key, null)}
            onClose={closeModal}
          />
        );
      case 'linkCheck':
        return (
          <LinkCheckDialog
            summary={linkCounts}
            scope={filter.shown.length}
            filtered={filter.filtering}
            running={linkCheck.running}
            error={linkCheck.error}
            onStart={() => {
              // The current search or filter result, or every bookmark when none is active.
              void linkCheck.start(filter.shown);
              closeModal();
            }}
            onClose={closeModal}
          />
        );
      case 'bulkTitles':
        return (
          <BulkTitlesDialog
            bare={filter.shown.filter(needsTitle).length}
            filtered={filter.filtering}
            running={bulkTitles.running}
            onStart={() => {
              // The current search or filter result, or every bookmark when none is active.
              bulkTitles.start(filter.shown);
              closeModal();
            }}
            onClose={closeModal}
          />
        );
      default:
        return (
          <BookmarkEditor
            // A new editor when the duplicate hint switches from adding to editing the stored one.
            key={editingBookmark?.id ?? 'new'}
            editing={editingBookmark}
            bookmarks={store.bookmarks}
            onEditExisting={setEditingBookmark}
            failure={{ text: store.error, bookmark: store.errorBookmark }}
            customCategories={customCategories}
            onCategoriesChange={setCustomCategories}
            browsers={detectedBrowsers}
            onAdd={addBookmark}
            onUpdate={updateBookmark}
            onClose={closeEditor}
            draft={draft}
          />
        );
    }
  };

  const timerShown = timer.startDate !== null || timer.targetDate !== null;

  return (
    <div className="app">
      <AppHeader
        layout={layout}
        timer={timerShown ? <TimerDisplay text={timer.text} style={timer.style} onReset={timer.reset} /> : null}
        search={
          <SearchField
            query={filter.query}
            onQueryChange={filter.setQuery}
            filtering={filter.filtering}
            shown={filter.shown.length}
            total={store.bookmarks.length}
            shortcutsEnabled={!modalOpen}
            onLeave={leaveSearch}
            onFocus={filter.prepareSearch}
            onBlur={filter.searchDone}
          />
        }
        onNextLayout={() => setLayout(nextLayout(layout))}
        onOpenThemes={() => openModal('theme')}
        onOpenTimer={() => openModal('timer')}
        onSortByCategory={() => void ordering.handleSortByCategory()}
        onOpenTransfer={() => openModal('transfer')}
        onOpenLinkCheck={() => openModal('linkCheck')}
        onOpenBulkTitles={() => openModal('bulkTitles')}
        onOpenSync={() => openModal('sync')}
        syncStatus={syncStatusText(sync, sync.now)}
        onOpenProjectPage={openProjectPage}
        onAdd={() => {
          setEditingBookmark(null);
          setDraft(null);
          openModal('bookmark');
        }}
      />
      {linkCheck.error && !modalOpen && (
        <div className="link-check-bar link-check-failed" role="alert">
          {linkCheck.error}
        </div>
      )}
      {linkCheck.running && <LinkCheckBar checked={linkCheck.checked} total={linkCheck.total} onStop={() => void linkCheck.stop()} />}
      {(bulkTitles.running || bulkTitles.ended) && (
        <BulkTitlesBar
          running={bulkTitles.running}
          done={bulkTitles.done}
          total={bulkTitles.total}
          updated={bulkTitles.updated}
          failed={bulkTitles.failed}
          onStop={bulkTitles.stop}
          onDismiss={bulkTitles.dismiss}
        />
      )}
      {store.bookmarks.length > 0 && (
        <CategoryChips
          chips={filter.chips}
          selected={filter.category}
          onToggle={filter.toggleCategory}
          brokenCount={filter.brokenCount}
          brokenOnly={filter.brokenOnly}
          onToggleBroken={filter.toggleBroken}
        >
          <TagRow tags={filter.tags} selected={filter.tag} onToggle={filter.toggleTag} onMore={openTags} />
        </CategoryChips>
      )}
      <ContentArea
        notice={saveBlocked}
        error={store.error}
        errorBookmark={store.errorBookmark}
        onEditBookmark={onEdit}
        loading={store.loading}
        bookmarks={store.bookmarks}
        onClearFilter={filter.filtering && filter.shown.length === 0 ? filter.clear : undefined}
        holdEmpty={recovering || recovery !== null}
        board={() => (
          <TagClickContext.Provider value={filter.toggleTag}>
            <Board
            bookmarks={filter.shown}
            layout={layout}
            onEdit={onEdit}
            onDelete={onDelete}
            onViewNote={onViewNote}
            ordering={ordering}
            dragDisabled={filter.filtering}
            filterKey={filter.key}
            />
          </TagClickContext.Provider>
        )}
      />
      {modalOpen && (
        <ModalFrame
          title={modalTitle(modalKind, editingBookmark !== null)}
          onClose={modalKind === 'bookmark' ? closeEditor : closeModal}
        >
          {modalBody()}
        </ModalFrame>
      )}
      {/* Last, so it lies over a dialog that was open when the damage was found. */}
      {recovery && (
        <RecoveryNotice report={recovery} onOpenFolder={openBackupFolder} onClose={() => setRecovery(null)} />
      )}
      <LiveRegion />
    </div>
  );
}
