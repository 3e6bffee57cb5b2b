import { useCallback, useEffect, useRef, useState } from "react";

// False once the view is discarded: answers that arrive later are dropped.
export function useAlive() {
  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// A flag that `show()` raises for `ms`; showing it again restarts the wait. The timer dies with
// the view.
export function useFlash(ms) {
  const [on, setOn] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback(() => {
    clearTimeout(timer.current);
    setOn(true);
    timer.current = setTimeout(() => setOn(false), ms);
  }, [ms]);
  return [on, show];
}
