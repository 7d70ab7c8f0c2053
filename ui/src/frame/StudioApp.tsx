// Placeholder until the frame is built.
export function StudioApp() {
  return null;
}
