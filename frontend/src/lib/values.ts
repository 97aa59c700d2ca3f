/** "<prefix>-<ms in base 36>-<two random 32-bit numbers in base 36>". */
export function makeId(prefix = 'item'): string {
  const random = new Uint32Array(2)
  crypto.getRandomValues(random)
  return `${prefix}-${Date.now().toString(36)}-${random[0]!.toString(36)}${random[1]!.toString(36)}`
}

/** 32 lower-case hexadecimal characters from 16 random bytes. */
export function makeRequestId(): string {
  const bytes = new Uint8Array(16)
  crypto.getRandomValues(bytes)
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('')
}

const two = (n: number) => String(n).padStart(2, '0')

/** Local "YYYY-MM-DD HH:MM", or "—" for a value that is no date. */
export function formatDateTime(value: string | number | Date | null | undefined): string {
  if (value === null || value === undefined || value === '') return '—'
  const date = value instanceof Date ? value : new Date(value)
  if (Number.isNaN(date.getTime())) return '—'
  return (
    `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}`
  )
}

/** A copy through the value's JSON text. */
export function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T
}
