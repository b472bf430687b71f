// The host speaks first through one path: it queues an event and wakes the page with a window event;
// the page then takes the whole queue with "take_host_events". Events wait on the host until taken,
// so none is lost while the page is starting, and on the page until something listens for their type.
import { invoke } from './invoke';

/** One event from the host: its type, and the fields that type carries. */
export interface HostEvent {
  type: string;
  [field: string]: unknown;
}

export type HostEventHandler = (event: HostEvent) => void;

/** The window event the host dispatches when events wait (src/app/host_events.hpp). */
export const HOST_EVENTS_WAKE = 'linkhaven-host-events';

const handlers = new Map<string, HostEventHandler>();
const unheard: HostEvent[] = [];
let listening = false;
let taking = false;
let again = false;

function deliver(event: HostEvent): void {
  const handler = handlers.get(event.type);
  if (!handler) {
    unheard.push(event);
    return;
  }
  try {
    handler(event);
  } catch (error) {
    console.error('处理宿主事件失败:', error);
  }
}

async function takeWaiting(): Promise<void> {
  // One take at a time; a wake during it takes again afterwards, so nothing waits for the next wake.
  if (taking) {
    again = true;
    return;
  }
  taking = true;
  try {
    do {
      again = false;
      const events = await invoke<HostEvent[]>('take_host_events');
      if (Array.isArray(events)) for (const event of events) if (event && typeof event.type === 'string') deliver(event);
    } while (again);
  } catch (error) {
    console.error('读取宿主事件失败:', error);
  } finally {
    taking = false;
  }
}

const onWake = () => void takeWaiting();

/**
 * Calls `handler` for every host event of `type`, those that arrived before too; one handler per
 * type. Answers the function that stops it.
 */
export function onHostEvent(type: string, handler: HostEventHandler): () => void {
  handlers.set(type, handler);
  for (let i = 0; i < unheard.length; ) {
    if (unheard[i].type === type) deliver(unheard.splice(i, 1)[0]);
    else i += 1;
  }
  if (!listening) {
    listening = true;
    window.addEventListener(HOST_EVENTS_WAKE, onWake);
  }
  void takeWaiting();
  return () => {
    if (handlers.get(type) === handler) handlers.delete(type);
  };
}

/** For tests: no handler, nothing waiting, not listening. */
export function resetHostEvents(): void {
  handlers.clear();
  unheard.length = 0;
  window.removeEventListener(HOST_EVENTS_WAKE, onWake);
  listening = false;
  taking = false;
  again = false;
}
