uniform vec3 iResolution; // own
void  main (){ gl_FragColor = texture2D(texture, gl_FragCoord.xy / iResolution.xy); }