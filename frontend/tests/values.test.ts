import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { IssueDot, iconCssImage, iconNames, icons } from '@/icons'
import { deepCopy, formatDateTime, makeId, makeRequestId } from '@/lib/values'

describe('small functions', () => {
  it('makes ids from the time and the secure random source', () => {
    expect(makeId('connection')).toMatch(/^connection-[0-9a-z]+-[0-9a-z]+$/)
    expect(makeId()).toMatch(/^item-/)
    expect(makeId()).not.toBe(makeId())
    expect(makeRequestId()).toMatch(/^[0-9a-f]{32}$/)
  })

  it.each([
    [new Date(2026, 0, 5, 7, 3), '2026-01-05 07:03'],
    [new Date(2026, 11, 26, 23, 59).toISOString(), '2026-12-26 23:59'],
    ['no date', '—'],
    ['', '—'],
    [null, '—'],
  ])('formats %j as %s', (value, text) => {
    expect(formatDateTime(value)).toBe(text)
  })

  it('copies through JSON', () => {
    const value = { a: [1, { b: 'x' }], skip: undefined }
    const copy = deepCopy(value)
    expect(copy).toEqual({ a: [1, { b: 'x' }] })
    expect(copy.a).not.toBe(value.a)
  })
})

describe('icons', () => {
  it('has the 56 named line icons', () => {
    expect(iconNames).toHaveLength(56)
    expect(iconNames).toContain('learn-rules')
    expect((icons.sync as { name?: string }).name).toBe('VelkIcon-sync')
  })

  it('hides an icon from assistive technology unless it is labelled', () => {
    const plain = mount(icons.check, { props: { size: 20 } })
    const svg = plain.get('svg')
    expect(svg.attributes()).toMatchObject({
      'data-velk-icon': 'check',
      width: '20',
      height: '20',
      'aria-hidden': 'true',
      focusable: 'false',
      stroke: 'currentColor',
      'stroke-width': '1.8',
      fill: 'none',
    })
    const labelled = mount(icons.warning, { attrs: { 'aria-label': '警告' } })
    expect(labelled.get('svg').attributes('role')).toBe('img')
    expect(labelled.get('svg').attributes('aria-hidden')).toBeUndefined()
    expect(mount(icons.x).get('svg').attributes('width')).toBe('16')
  })

  it('keeps its own marks when the caller adds a class', () => {
    const dot = mount(IssueDot, { attrs: { class: 'rail__dot', 'aria-label': '有可用更新' } })
    expect(dot.classes()).toEqual(expect.arrayContaining(['velk-issue-dot', 'rail__dot']))
    expect(dot.attributes()).toMatchObject({ 'data-velk-graphic': 'issue-dot', role: 'img' })
    const icon = mount(icons.copy, { attrs: { class: 'extra' } })
    expect(icon.classes()).toEqual(['extra'])
    expect(icon.attributes('data-velk-icon')).toBe('copy')
  })

  it('turns an icon into a CSS image with black strokes', () => {
    const image = iconCssImage('check')
    expect(image.startsWith('url("data:image/svg+xml,')).toBe(true)
    expect(decodeURIComponent(image)).toContain('stroke="#000"')
  })
})
