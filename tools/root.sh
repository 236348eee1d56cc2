# zb_really_root: this is the machine's root, who may make users and give them files; uid 0 of a
# user namespace (a container's root, or a test's) is not, and useradd or chown fail there.
zb_really_root() {
  [[ $(id -u) == 0 ]] || return 1
  local inside outside count
  read -r inside outside count </proc/self/uid_map || return 1
  [[ $inside == 0 && $outside == 0 && $count == 4294967295 ]]
}
