// The running imports, pastes, copies and collections, and the busy text the
// busy indicator shows. The close guard and the update step read it.

export interface BusyLabel {
  readonly text: string;
  /** Canvas operations (opening, switching) do not hold the window open. */
  readonly canvasOperation: boolean;
}

export class MediaActivity {
  #pending = 0;
  readonly #labels: BusyLabel[] = [];
  readonly #listeners = new Set<() => void>();

  get pending(): number {
    return this.#pending;
  }

  /** The newest busy text still shown, if any. */
  get busy(): BusyLabel | undefined {
    return this.#labels[this.#labels.length - 1];
  }

  /** Counts one media operation; the answer ends it (once). */
  begin(busyText?: string): () => void {
    this.#pending += 1;
    const end = busyText === undefined ? () => undefined : this.showBusy(busyText, false);
    let ended = false;
    this.notify();
    return () => {
      if (ended) return;
      ended = true;
      this.#pending -= 1;
      end();
      this.notify();
    };
  }

  /** Shows a busy text without counting a media operation; the answer removes it. */
  showBusy(text: string, canvasOperation: boolean): () => void {
    const label: BusyLabel = { text, canvasOperation };
    this.#labels.push(label);
    this.notify();
    return () => {
      const index = this.#labels.indexOf(label);
      if (index < 0) return;
      this.#labels.splice(index, 1);
      this.notify();
    };
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of this.#listeners) listener();
  }
}
