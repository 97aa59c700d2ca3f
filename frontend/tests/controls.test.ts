import { describe, expect, it } from 'vitest'
import { h, ref } from 'vue'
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
})
