import { afterEach, describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount, type VueWrapper } from '@vue/test-utils'
import WorkTabs from '@/components/WorkTabs.vue'
import { freeTabLabel, tabKeyTarget, type WorkTab } from '@/components/work-tabs'

describe('tab keys', () => {
  it.each([
    ['ArrowLeft', 0, 3, 2],
    ['ArrowLeft', 2, 3, 1],
    ['ArrowRight', 2, 3, 0],
    ['ArrowRight', 0, 3, 1],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['ArrowRight', 0, 1, 0],
    ['ArrowUp', 1, 3, null],
    ['Enter', 1, 3, null],
    ['ArrowRight', 0, 0, null],
  ])('%s from %i of %i goes to %s', (key, index, count, expected) => {
    expect(tabKeyTarget(key, index, count)).toBe(expected)
  })

  it('numbers a taken label', () => {
    expect(freeTabLabel('离线结构包 · orders', [])).toBe('离线结构包 · orders')
    expect(freeTabLabel('离线结构包 · orders', ['离线结构包 · orders'])).toBe('离线结构包 · orders (2)')
    expect(freeTabLabel('a', ['a', 'a (2)', 'a (4)'])).toBe('a (3)')
  })
})

describe('work tab strip', () => {
  let wrapper: VueWrapper | null = null
  afterEach(() => {
    wrapper?.unmount()
    wrapper = null
  })

  // A page that owns the tabs: it closes a tab at once unless told to keep it.
  function mountPage(keep = new Set<string>()) {
    const tabs = ref<WorkTab[]>([
      { id: 'library', label: '规则库', closable: false },
      { id: 'a', label: '甲规则集', closable: true },
      { id: 'b', label: '一个非常长的规则集名称'.repeat(6), closable: true },
    ])
    const active = ref('library')
    const closed: string[] = []
    const Page = defineComponent(() => () =>
      h(WorkTabs, {
        tabs: tabs.value,
        active: active.value,
        label: '规则工作区标签',
        idPrefix: 'rules',
        'onUpdate:active': (id: string) => (active.value = id),
        onClose: (id: string) => {
          closed.push(id)
          if (keep.has(id)) return
          tabs.value = tabs.value.filter((t) => t.id !== id)
          if (active.value === id) active.value = 'library'
        },
      }),
    )
    wrapper = mount(Page, { attachTo: document.body })
    return { tabs, active, closed, wrapper }
  }

  const tabButton = (w: VueWrapper, id: string) => w.find(`#rules-tab-${id}`)

  it('names its buttons after the page, with only the active one in the tab order', () => {
    const { wrapper } = mountPage()
    expect(wrapper.find('[role="tablist"]').attributes('aria-label')).toBe('规则工作区标签')
    expect(tabButton(wrapper, 'a').attributes('aria-controls')).toBe('rules-panel-a')
    expect(wrapper.findAll('[role="tab"]').map((t) => t.attributes('tabindex'))).toEqual(['0', '-1', '-1'])
    expect(wrapper.findAll('.work-tab-close').map((b) => [b.attributes('aria-label'), b.attributes('tabindex')])).toEqual([
      ['关闭 甲规则集', '-1'],
      [`关闭 ${'一个非常长的规则集名称'.repeat(6)}`, '-1'],
    ])
    expect(tabButton(wrapper, 'b').attributes('title')).toBe('一个非常长的规则集名称'.repeat(6))
  })

  it('moves with the arrow keys, wrapping, and takes the focus along', async () => {
    const { wrapper, active } = mountPage()
    await tabButton(wrapper, 'library').trigger('keydown', { key: 'ArrowLeft' })
    await nextTick()
    expect(active.value).toBe('b')
    expect(document.activeElement?.id).toBe('rules-tab-b')
    await tabButton(wrapper, 'b').trigger('keydown', { key: 'ArrowRight' })
    await nextTick()
    expect(active.value).toBe('library')
    await tabButton(wrapper, 'library').trigger('keydown', { key: 'End' })
    await nextTick()
    expect(document.activeElement?.id).toBe('rules-tab-b')
    await tabButton(wrapper, 'b').trigger('keydown', { key: 'Home' })
    await nextTick()
    expect(active.value).toBe('library')
    expect(wrapper.findAll('[role="tab"]').map((t) => t.attributes('aria-selected'))).toEqual(['true', 'false', 'false'])
  })

  it('closes with Delete only where the tab is closable, and hands the focus to the active tab', async () => {
    const { wrapper, closed, active } = mountPage()
    await tabButton(wrapper, 'library').trigger('keydown', { key: 'Delete' })
    expect(closed).toEqual([])
    await tabButton(wrapper, 'a').trigger('click')
    expect(active.value).toBe('a')
    await tabButton(wrapper, 'a').trigger('keydown', { key: 'Delete' })
    await nextTick()
    await nextTick()
    expect(closed).toEqual(['a'])
    expect(wrapper.findAll('[role="tab"]')).toHaveLength(2)
    expect(document.activeElement?.id).toBe('rules-tab-library')
  })

  it('leaves the focus alone when the page keeps the tab after all', async () => {
    const { wrapper, closed } = mountPage(new Set(['b']))
    const close = wrapper.findAll('.work-tab-close')[1]
    ;(close.element as HTMLElement).focus()
    await close.trigger('click')
    await nextTick()
    await nextTick()
    expect(closed).toEqual(['b'])
    expect(wrapper.findAll('[role="tab"]')).toHaveLength(3)
    expect(document.activeElement).toBe(close.element)
  })
})
