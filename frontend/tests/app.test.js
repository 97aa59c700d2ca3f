import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import App from '../src/App.vue'

describe('App', () => {
  it('renders the title inside the Naive UI provider', () => {
    const wrapper = mount(App)
    const provider = wrapper.find('.velk-provider')
    expect(provider.exists()).toBe(true)
    expect(provider.find('h1').text()).toBe('Velk')
  })
})
