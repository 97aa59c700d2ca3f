import { describe, expect, it } from 'vitest'
import { useLoading } from '@/composables/use-loading'

describe('useLoading', () => {
  it('leaves the flag to the newest of overlapping loads', () => {
    const { loading, begin } = useLoading()
    const older = begin()
    const newer = begin()
    expect([older.current(), newer.current()]).toEqual([false, true])
    // The older load answering late neither clears the flag nor counts.
    older.end()
    expect(loading.value).toBe(true)
    newer.end()
    expect(loading.value).toBe(false)
    expect(newer.current()).toBe(true)
  })

  it('drops every load under way on cancel and marks each change in its generation', () => {
    const { loading, begin, cancel, generation } = useLoading()
    const start = generation()
    const load = begin()
    cancel()
    expect(loading.value).toBe(false)
    expect(load.current()).toBe(false)
    expect(generation()).toBe(start + 2)
    // A new load after a cancel owns the flag again.
    const next = begin()
    expect(loading.value).toBe(true)
    load.end()
    expect(loading.value).toBe(true)
    next.end()
    expect(loading.value).toBe(false)
  })
})
