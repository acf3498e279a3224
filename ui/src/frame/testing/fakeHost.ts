// A scripted window host for the frame's tests: every invoke is recorded and answered by the
// test, in any order, so that answers can be made to cross a workspace switch.

import type { HostTransport, InvokeArgs, InvokeOptions } from '../bridge/transport';

export interface FakeCall {
  command: string;
  args: InvokeArgs | undefined;
  options: InvokeOptions | undefined;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface FakeHost extends HostTransport {
  calls: FakeCall[];
  // Commands answered at once instead of being held for the test.
  answers: Map<string, (args: InvokeArgs | undefined) => unknown>;
  fire(event: string, payload?: unknown): void;
  close_request(): boolean;
  window_calls: string[];
  listeners: Map<string, Set<(payload: unknown) => void>>;
}

export function fake_host(): FakeHost {
  const calls: FakeCall[] = [];
  const answers = new Map<string, (args: InvokeArgs | undefined) => unknown>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const closeHandlers = new Set<(request: { preventDefault(): void }) => void>();
  const window_calls: string[] = [];
  const window_op = (name: string, answer: unknown = undefined) => async () => {
    window_calls.push(name);
    return answer as never;
  };
  return {
    calls,
    answers,
    listeners,
    window_calls,
    invoke(command, args, options) {
      const scripted = answers.get(command);
      if (scripted) {
        try {
          return Promise.resolve(scripted(args));
        } catch (error) {
          return Promise.reject(error);
        }
      }
      return new Promise((resolve, reject) => calls.push({ command, args, options, resolve, reject }));
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
    on_close_requested(handler) {
      closeHandlers.add(handler);
      return () => closeHandlers.delete(handler);
    },
    fire(event, payload = null) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    close_request() {
      let prevented = false;
      for (const handler of [...closeHandlers]) handler({ preventDefault: () => (prevented = true) });
      return prevented;
    },
    window: {
      minimize: window_op('minimize'),
      toggle_maximize: window_op('toggle_maximize'),
      is_maximized: window_op('is_maximized', false),
      start_dragging: window_op('start_dragging'),
      close: window_op('close'),
      hide: window_op('hide'),
      set_title: async (title: string) => {
        window_calls.push(`set_title:${title}`);
      },
    },
  };
}
