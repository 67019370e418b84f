file(REMOVE_RECURSE
  "libtamo_hook.a"
)
