/**
 * The index a key moves to in a list of `count` items that wraps around:
 * a key of `previous` goes back one, of `next` forward one, Home to the
 * first, End to the last; null for any other key. From no item (index −1)
 * the previous key goes to the last and the next key to the first.
 */
export function cycleKeyTarget(
  key: string,
  index: number,
  count: number,
  previous: readonly string[],
  next: readonly string[],
): number | null {
  if (count === 0) return null
  if (previous.includes(key)) return index < 0 ? count - 1 : (index - 1 + count) % count
  if (next.includes(key)) return index < 0 ? 0 : (index + 1) % count
  if (key === 'Home') return 0
  if (key === 'End') return count - 1
  return null
}
