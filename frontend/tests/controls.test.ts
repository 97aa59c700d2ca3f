import { describe, expect, it } from 'vitest'
import { h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import ThemedInput from '@/components/ThemedInput.vue'
import ThemedPagination from '@/components/ThemedPagination.vue'
import ThemedSelect from '@/components/ThemedSelect.vue'

describe('wrapped controls', () => {
  it('passes attributes and slots through to the input and exposes its methods', async () => {
    const wrapper = mount(ThemedInput, {
      attrs: { value: 'abc', type: 'password', showPasswordOn: 'click', placeholder: '口令' },
      slots: { prefix: () => h('span', { class: 'mine' }, '前') },
      attachTo: document.body,
    })
    expect(wrapper.find('input').attributes('placeholder')).toBe('口令')
    expect(wrapper.find('.mine').text()).toBe('前')
    expect(wrapper.find('.velk-password-icon[data-velk-icon="view-hidden"]').exists()).toBe(true)
    await wrapper.find('.n-input__eye').trigger('click')
    expect(wrapper.find('.velk-password-icon[data-velk-icon="view"]').exists()).toBe(true)
    ;(wrapper.vm as unknown as { focus(): void }).focus()
    expect(document.activeElement).toBe(wrapper.find('input').element)
    wrapper.unmount()
  })

  it('draws the select arrow and the pagination arrows with the shell icons', () => {
    const select = mount(ThemedSelect, { attrs: { options: [{ label: '甲', value: 'a' }], value: 'a' } })
    expect(select.find('[data-velk-icon="chevron-down"]').exists()).toBe(true)
    const page = ref(10)
    const pagination = mount(ThemedPagination, { attrs: { page: page.value, pageCount: 20 } })
    expect(pagination.findAll('.velk-pagination-arrow').map((a) => a.attributes('data-velk-icon'))).toEqual([
      'chevron-left',
      'chevron-right',
    ])
    // The jump buttons show the ellipsis until they are hovered.
    expect(pagination.findAll('.velk-pagination-glyph').map((g) => g.attributes('data-velk-icon'))).toEqual([
      'ellipsis',
      'ellipsis',
    ])
  })

  it.each([
    { filterable: false, focusable: '.n-base-selection-label' },
    { filterable: true, focusable: 'input.n-base-selection-input' },
  ])('names the select where it takes focus and gives its menu list roles (filterable $filterable)', async ({ filterable, focusable }) => {
    const select = mount(ThemedSelect, {
      attrs: { 'aria-label': '选择连接', filterable, show: true, virtualScroll: false, value: 'b', options: [{ label: '甲', value: 'a' }, { label: '乙', value: 'b' }] },
      attachTo: document.body,
    })
    await nextTick()
    await nextTick()
    const combobox = select.find(focusable)
    expect(combobox.attributes('role')).toBe('combobox')
    expect(combobox.attributes('aria-label')).toBe('选择连接')
    // One name: the wrapper carries none, and the arrow is no image called "loading".
    expect(document.querySelectorAll('[aria-label="选择连接"]')).toHaveLength(1)
    expect(document.querySelector('[role="img"]')).toBeNull()
    const listbox = document.querySelector('[role="listbox"]')!
    expect(combobox.attributes('aria-controls')).toBe(listbox.id)
    const options = [...listbox.querySelectorAll('[role="option"]')].map((o) => [o.textContent, o.getAttribute('aria-selected')])
    expect(options).toEqual([
      ['甲', 'false'],
      ['乙', 'true'],
    ])
    select.unmount()
    document.body.innerHTML = ''
  })
})
