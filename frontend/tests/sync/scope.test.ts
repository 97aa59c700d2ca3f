import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { NCheckbox, NSelect } from 'naive-ui'
import type { DbTable, WriteMode } from '@/api/records'
import ScopeStep from '@/pages/sync/modules/ScopeStep.vue'
import { settle } from '../support/fake-server'

const table = (name: string, comment = ''): DbTable => ({ name, comment, kind: 'table', columns: [], indexes: [], rows: null })

let wrapper: VueWrapper | undefined
afterEach(() => wrapper?.unmount())

async function mountStep(checked: string[] = [], modes: Record<string, WriteMode> = {}) {
  const model = { checked, modes }
  wrapper = mount(ScopeStep, {
    attachTo: document.body,
    props: {
      tables: [table('orders', '订单'), table('items'), table('missing')],
      targetTables: new Set(['orders', 'items']),
      sourceText: 'a / app',
      targetText: 'b / app.public',
      progress: '',
      comparing: false,
      checked,
      modes,
      'onUpdate:checked': (value: string[]) => {
        model.checked = value
        void wrapper!.setProps({ checked: value })
      },
      'onUpdate:modes': (value: Record<string, WriteMode>) => {
        model.modes = value
        void wrapper!.setProps({ modes: value })
      },
    },
  })
  await settle(10)
  return model
}

const box = (label: string) => wrapper!.findAllComponents(NCheckbox).find((c) => c.attributes('aria-label') === label)!
const select = (label: string) => wrapper!.findAllComponents(NSelect).find((c) => c.find('[role="combobox"]').attributes('aria-label') === label)!

describe('ScopeStep', () => {
  it('checks the visible tables that the target has and sets their modes in bulk', async () => {
    const model = await mountStep()
    expect(wrapper!.text()).toContain('目标表不存在，请先同步结构。')
    expect(wrapper!.text()).toContain('3 张表')
    expect(box('选择 missing').props('disabled')).toBe(true)
    ;(box('比对可见表').props('onUpdateChecked') as (on: boolean) => void)(true)
    await settle()
    expect(model.checked.sort()).toEqual(['items', 'orders'])
    expect(wrapper!.text()).toContain('已选 2 张表用于比对')
    select('批量设置写入方式').vm.$emit('update:value', 'truncate-insert')
    await settle()
    expect(model.modes).toEqual({ items: 'truncate-insert', orders: 'truncate-insert' })
    expect(select('批量设置写入方式').props('value')).toBe('truncate-insert')
    select('orders 写入方式').vm.$emit('update:value', 'insert')
    await settle()
    expect(model.modes.orders).toBe('insert')
    expect(select('批量设置写入方式').props('value')).toBeNull()
  })

  it('searches names and comments', async () => {
    await mountStep()
    await wrapper!.find('input').setValue('订单')
    await settle()
    expect(wrapper!.text()).toContain('1 张表')
    await wrapper!.find('input').setValue('zzz')
    await settle()
    expect(wrapper!.text()).toContain('没有符合条件的表。')
  })
})
