// Keyboard handling and placement of the object menu.

import { cycleKeyTarget } from '@/lib/key-cycle'

/** The item a key moves the focus to, or null for a key the menu leaves alone. The arrows wrap. */
export function menuKeyTarget(key: string, index: number, count: number): number | null {
  return cycleKeyTarget(key, index, count, ['ArrowUp'], ['ArrowDown'])
}

/** Keys that open the menu of a focused node. */
export const opensMenu = (event: Pick<KeyboardEvent, 'key' | 'shiftKey'>): boolean =>
  event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)

/** Keys that close the menu and give the focus back to its node. */
export const closesMenu = (key: string): boolean => key === 'Escape' || key === 'Tab'

export const menuMargin = 6

/** One coordinate of the menu, kept at least the margin inside the window. */
export function clampToWindow(position: number, size: number, windowSize: number): number {
  const far = windowSize - size - menuMargin
  return Math.max(menuMargin, Math.min(position, far))
}

export type MenuAction = 'edit' | 'structure' | 'data'

export interface MenuItem {
  action: MenuAction
  label: string
}

/** The items for a node of the given kind. */
export function menuItems(kind: string): MenuItem[] {
  if (kind === 'connection') return [{ action: 'edit', label: '编辑连接' }]
  const items: MenuItem[] = [{ action: 'structure', label: '生成离线结构包' }]
  if (kind !== 'view' && kind !== 'views') items.push({ action: 'data', label: '生成离线数据包' })
  return items
}
