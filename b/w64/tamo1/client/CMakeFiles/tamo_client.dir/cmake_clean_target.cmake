file(REMOVE_RECURSE
  "libtamo_client.a"
)
