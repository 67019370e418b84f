# make_test_certificates FOLDER: the certificates of the TLS forwarding tests, made with GnuTLS's
# certtool: a CA (ca.pem), and server certificates with their keys: localhost.pem (for "localhost",
# from the CA), other-name.pem (for "collector.example.com", from the CA), expired.pem (for
# "localhost", from the CA, valid only in 2020), unknown-ca.pem (for "localhost", from another CA);
# and a client certificate from the CA with its key as PKCS #12 without a password (client.pfx), to
# be imported into the user's store.
make_test_certificates() {
    local dir="$1"
    mkdir -p "$dir"
    (
        cd "$dir"
        ca_template() {
            printf 'cn = "%s"\nca\ncert_signing_key\nexpiration_days = 30\n' "$1"
        }
        server_template() {  # dns name, then the dates (or none)
            printf 'cn = "%s"\ndns_name = "%s"\ntls_www_server\nsigning_key\nencryption_key\n' "$1" "$1"
            if [ -n "${2:-}" ]; then
                printf 'activation_date = "%s"\nexpiration_date = "%s"\n' "$2" "$3"
            else
                printf 'expiration_days = 30\n'
            fi
        }
        for ca in ca other-ca; do
            certtool --generate-privkey --key-type=rsa --bits=2048 --outfile "$ca.key" 2>/dev/null
            ca_template "TamoWatch Test $ca" >"$ca.tmpl"
            certtool --generate-self-signed --load-privkey "$ca.key" --template "$ca.tmpl" --outfile "$ca.pem" 2>/dev/null
        done
        make_server() {  # name, ca, template arguments...
            local name="$1" ca="$2"
            shift 2
            certtool --generate-privkey --key-type=rsa --bits=2048 --outfile "$name.key" 2>/dev/null
            server_template "$@" >"$name.tmpl"
            certtool --generate-certificate --load-privkey "$name.key" --load-ca-certificate "$ca.pem" \
                --load-ca-privkey "$ca.key" --template "$name.tmpl" --outfile "$name.pem" 2>/dev/null
        }
        make_server localhost ca localhost
        make_server other-name ca collector.example.com
        make_server expired ca localhost "2020-01-01 00:00:00" "2020-12-31 00:00:00"
        make_server unknown-ca other-ca localhost
        certtool --generate-privkey --key-type=rsa --bits=2048 --outfile client.key 2>/dev/null
        printf 'cn = "TamoWatch test client"\ntls_www_client\nsigning_key\nexpiration_days = 30\n' >client.tmpl
        certtool --generate-certificate --load-privkey client.key --load-ca-certificate ca.pem \
            --load-ca-privkey ca.key --template client.tmpl --outfile client.pem 2>/dev/null
        certtool --to-p12 --load-privkey client.key --load-certificate client.pem --p12-name "TamoWatch test client" \
            --empty-password --outder --outfile client.pfx 2>/dev/null
        chmod 600 ./*.key client.pfx
    )
}
