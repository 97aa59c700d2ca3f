import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import RuleColumnHelp from '@/pages/rules/RuleColumnHelp.vue'

describe('RuleColumnHelp', () => {
  it.each([
    { column: 'parameters', label: undefined, name: '参数策略说明' },
    { column: 'condition', label: undefined, name: '适用条件说明' },
    { column: 'note', label: undefined, name: '说明列说明' },
    { column: 'parameters', label: '参数', name: '参数说明' },
  ] as const)('names the help button of $column ($label) once', ({ column, label, name }) => {
    const help = mount(RuleColumnHelp, { props: { column, label } })
    expect(help.find('button').attributes('aria-label')).toBe(name)
    help.unmount()
  })
})
