// The generator card node; built with the generator card.
export function GeneratorCardNode() {
  return null;
}
