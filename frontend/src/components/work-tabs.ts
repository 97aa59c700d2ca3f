import { cycleKeyTarget } from '@/lib/key-cycle'

/** One tab of a page's work area. */
export interface WorkTab {
  id: string
  label: string
  closable: boolean
}

/**
 * The index of the tab a key moves to from the tab at `index`, or null when
 * the key is not one the strip handles. Left and Right wrap around.
 */
export function tabKeyTarget(key: string, index: number, count: number): number | null {
  if (index < 0) return null
  return cycleKeyTarget(key, index, count, ['ArrowLeft'], ['ArrowRight'])
}

/**
 * A label not yet taken by `taken`: the label itself, else with " (2)",
 * " (3)" … appended.
 */
export function freeTabLabel(label: string, taken: Iterable<string>): string {
  const used = new Set(taken)
  if (!used.has(label)) return label
  for (let n = 2; ; n++) {
    const candidate = `${label} (${n})`
    if (!used.has(candidate)) return candidate
  }
}
