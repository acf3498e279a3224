// What a harness call answers to the test driving the page: the value, or the error's text
// (with the cloud failure's reason and status when the error carries them), never a throw
// that the driver would see only as an opaque evaluation failure.

export type Outcome =
  | { ok: true; value: unknown }
  | { ok: false; error: string; reason?: unknown; status?: unknown };

export async function outcome_of(work: () => Promise<unknown>): Promise<Outcome> {
  try {
    return { ok: true, value: await work() };
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const failure: Outcome = { ok: false, error: message };
    const record = typeof error === 'object' && error !== null ? (error as Record<string, unknown>) : {};
    if (record.reason !== undefined) failure.reason = record.reason;
    if (record.status !== undefined) failure.status = record.status;
    return failure;
  }
}
