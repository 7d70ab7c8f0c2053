// Values the store keeps outside its state for the life of the page: the start-up in progress,
// the subscriptions to the two generation events, and the project-load counter.

let pendingStartup: Promise<void> | null = null;
let latestStartupRun = 0;
let heldUnsubscribers: Array<() => void> = [];
let projectLoadCounter = 0;

export function getPendingStartup(): Promise<void> | null {
  return pendingStartup;
}

export function setPendingStartup(run: Promise<void> | null): void {
  pendingStartup = run;
}

/** Starts a new start-up run and answers its number; only the latest run may apply its answers. */
export function beginStartupRun(): number {
  latestStartupRun += 1;
  return latestStartupRun;
}

export function isLatestStartupRun(run: number): boolean {
  return run === latestStartupRun;
}

export function holdUnsubscriber(stop: () => void): void {
  heldUnsubscribers.push(stop);
}

/** Ends every held event subscription and forgets it. */
export function releaseUnsubscribers(): void {
  const stops = heldUnsubscribers;
  heldUnsubscribers = [];
  for (const stop of stops) {
    try {
      stop();
    } catch {
      // a subscription that cannot be ended any more is gone already
    }
  }
}

/** Raises the project-load counter for a load that may replace the open project. */
export function raiseProjectLoadCounter(): number {
  projectLoadCounter += 1;
  return projectLoadCounter;
}

export function currentProjectLoadCounter(): number {
  return projectLoadCounter;
}
