import { describe, expect, it } from 'vitest'
import { clampToWindow, closesMenu, menuItems, menuKeyTarget, opensMenu } from '@/pages/versions/menu'

describe('object menu', () => {
  it.each([
    ['ArrowDown', 0, 3, 1],
    ['ArrowDown', 2, 3, 0],
    ['ArrowUp', 0, 3, 2],
    ['ArrowUp', 2, 3, 1],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['ArrowDown', -1, 2, 0],
    ['ArrowUp', -1, 2, 1],
    ['ArrowRight', 0, 2, null],
    ['Enter', 0, 2, null],
    ['ArrowDown', 0, 0, null],
  ])('%s from item %i of %i moves to %s', (key, index, count, expected) => {
    expect(menuKeyTarget(key, index, count)).toBe(expected)
  })

  it.each([
    [{ key: 'ContextMenu', shiftKey: false }, true],
    [{ key: 'F10', shiftKey: true }, true],
    [{ key: 'F10', shiftKey: false }, false],
    [{ key: 'Enter', shiftKey: true }, false],
  ])('%j opens the menu: %s', (event, expected) => {
    expect(opensMenu(event)).toBe(expected)
  })

  it('closes on Escape and Tab only', () => {
    expect(['Escape', 'Tab', 'Enter', 'ArrowDown'].map(closesMenu)).toEqual([true, true, false, false])
  })

  it.each([
    [100, 160, 1000, 100],
    [950, 160, 1000, 834],
    [-20, 160, 1000, 6],
    [0, 990, 1000, 6],
  ])('a menu at %i of width %i in a window of %i stands at %i', (position, size, windowSize, expected) => {
    expect(clampToWindow(position, size, windowSize)).toBe(expected)
  })

  it.each([
    ['connection', ['编辑连接']],
    ['database', ['生成离线结构包', '生成离线数据包']],
    ['schema', ['生成离线结构包', '生成离线数据包']],
    ['tables', ['生成离线结构包', '生成离线数据包']],
    ['table', ['生成离线结构包', '生成离线数据包']],
    ['views', ['生成离线结构包']],
    ['view', ['生成离线结构包']],
  ])('a %s node offers %j', (kind, labels) => {
    expect(menuItems(kind).map((item) => item.label)).toEqual(labels)
  })
})
