import { inject, provide, type InjectionKey } from 'vue'

/**
 * State that one component creates and the parts below it share: `provide`
 * hands it down and returns it, `inject` takes it up in a part.
 */
export function sharedState<T>(name: string) {
  const key: InjectionKey<T> = Symbol(name)
  return {
    provide(state: T): T {
      provide(key, state)
      return state
    },
    inject(): T {
      const state = inject(key)
      if (!state) throw new Error(`${name}: a part used outside the component that provides it`)
      return state
    },
  }
}
