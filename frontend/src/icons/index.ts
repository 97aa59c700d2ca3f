// The icon set is one module of small render-function components.
/* eslint-disable vue/one-component-per-file */
import { defineComponent, h, mergeProps, type Component } from 'vue'
import { iconNames, iconPaths, type IconName } from './paths'

export { iconNames, type IconName }

const svgAttributes = {
  xmlns: 'http://www.w3.org/2000/svg',
  viewBox: '0 0 24 24',
  fill: 'none',
  'stroke-width': '1.8',
  'stroke-linecap': 'round',
  'stroke-linejoin': 'round',
}

function makeIcon(name: IconName): Component {
  return defineComponent({
    name: `VelkIcon-${name}`,
    inheritAttrs: false,
    props: { size: { type: [Number, String], default: 16 } },
    setup(props, { attrs }) {
      return () => {
        const labelled = typeof attrs['aria-label'] === 'string' && attrs['aria-label'] !== ''
        const own = {
          ...svgAttributes,
          stroke: 'currentColor',
          width: props.size,
          height: props.size,
          focusable: 'false',
          'data-velk-icon': name,
          ...(labelled ? { role: 'img' } : { 'aria-hidden': 'true' }),
        }
        return h('svg', mergeProps(own, attrs), iconPaths[name].map((d) => h('path', { d })))
      }
    },
  })
}

/** The icon components by name, each `VelkIcon-<name>` with a `size` (default 16). */
export const icons = Object.fromEntries(iconNames.map((name) => [name, makeIcon(name)])) as Record<IconName, Component>

/** An icon as a CSS image (black strokes), for use as a mask. */
export function iconCssImage(name: IconName): string {
  const paths = iconPaths[name].map((d) => `<path d="${d}"/>`).join('')
  const attributes = Object.entries({ ...svgAttributes, stroke: '#000', width: 24, height: 24 })
    .map(([key, value]) => `${key}="${value}"`)
    .join(' ')
  return `url("data:image/svg+xml,${encodeURIComponent(`<svg ${attributes}>${paths}</svg>`)}")`
}

/** The 5 by 5 dot that marks items needing attention. */
export const IssueDot = defineComponent({
  name: 'VelkIssueDot',
  inheritAttrs: false,
  setup(_, { attrs }) {
    return () => {
      const own = {
        class: 'velk-issue-dot',
        'data-velk-graphic': 'issue-dot',
        ...(attrs['aria-label'] ? { role: 'img' } : { 'aria-hidden': 'true' }),
      }
      return h('span', mergeProps(own, attrs))
    }
  },
})
