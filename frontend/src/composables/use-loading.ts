import { readonly, ref } from 'vue'

/** One load started by `begin`: it may write its answer only while it is the latest. */
export interface LoadTicket {
  /** True until a newer load begins or the loads are cancelled. */
  current(): boolean
  /** Clears the flag, unless a newer load has taken it over. */
  end(): void
}

/**
 * A loading flag for loads that supersede each other: the latest load owns the
 * flag, and an older one that answers late neither clears it nor may use its
 * answer. End every ticket in `finally`.
 */
export function useLoading() {
  const loading = ref(false)
  let latest = 0

  function begin(): LoadTicket {
    const mine = ++latest
    loading.value = true
    return {
      current: () => mine === latest,
      end: () => {
        if (mine === latest) loading.value = false
      },
    }
  }

  /** Drops every load under way: their answers are ignored from now on. */
  function cancel(): void {
    latest++
    loading.value = false
  }

  return {
    loading: readonly(loading),
    begin,
    cancel,
    /** Changes with every begin and cancel: lets a signature of inputs notice a new load. */
    generation: () => latest,
  }
}

export type Loading = ReturnType<typeof useLoading>
